// Replay and deletion of the last file, and its hand-off to the MP3 encoder.
#include "UPrincipale/UPrincipale.h"

#include <QLabel>
#include <QLineEdit>

// --- Replay and delete ---------------------------------------------------------------------

void TFormQuorvax::BitBtnReplayClick(QObject*) {}
void TFormQuorvax::BitBtnStopReplayClick(QObject*) {}
void TFormQuorvax::NotifyProc(QObject*) {}
void TFormQuorvax::BitBtnDeleteClick(QObject*) {}

// --- MP3 encoder hand-off ------------------------------------------------------------------

namespace {

const QString EncoderName = QStringLiteral("ZUNTARI.exe");
const QString EncoderCommandPrefix = QStringLiteral("VELTRANO:");

// Only a to z are folded; every other character must match exactly.
QString UpperAsciiLetters(QString text) {
    for (QChar& c : text)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    return text;
}

} // namespace

void TFormQuorvax::ButtonMP3Click(QObject*) {
    // The encoder is looked for where the user started us, not in the program's folder.
    if (!platform_.files->fileExists(EncoderName))
        return;
    const QString lastFile = LabelChemin->text();
    if (lastFile.isEmpty())
        return;
    Edit1->setText(EncoderCommandPrefix + lastFile);
    Edit1->selectAll();
    platform_.clipboard->setText(Edit1->selectedText());
    Edit1->clear();

    // A copy still running would keep the previous command; whether it could be ended or not,
    // the new copy is started.
    try {
        KillProcess(EncoderName);
        // Without a folder this name would be the bare one again and end a second copy.
        const QString exe = platform_.files->executablePath();
        const qsizetype slash = exe.lastIndexOf(QLatin1Char('/'));
        if (slash >= 0)
            KillProcess(UpperAsciiLetters(exe.left(slash + 1) + QStringLiteral("ZUNTARI.EXE")));
    } catch (...) {
    }
    platform_.shell->startProgram(EncoderName, {}, false);
}

bool TFormQuorvax::KillProcess(const QString& ProcessName) {
    const QString wanted = UpperAsciiLetters(ProcessName);
    for (const platform::ProcessEntry& process : platform_.processes->list()) {
        if (UpperAsciiLetters(process.exeName) != wanted)
            continue;
        // Only the first match is tried, even when it cannot be ended.
        return platform_.processes->terminate(process) == platform::Processes::KillResult::Killed;
    }
    return false;
}
