// Replay and deletion of the last file, and its hand-off to the MP3 encoder.
#include "platform/Logging.h"
#include "window/MainWindow.h"

#include <QLabel>
#include <QPushButton>

// --- Replay and delete ---------------------------------------------------------------------

void MainWindow::replayClicked() {
    // A take that went on past the WAV size limit is replayed from its last file.
    if (!platform_.files->fileExists(LastFile())) {
        platform_.dialogs->message(QStringLiteral("Nothing to Play"));
        return;
    }
    // A file the player refuses ends the click here, before any button changes; a server that
    // fails later puts them back.
    replay_->start(LastFile());
    beforeReplay_ = ButtonsBeforeReplay{recordButton->isEnabled(), stopButton->isEnabled(),
                                        deleteButton->isEnabled(), replayButton->isEnabled()};
    recordButton->setEnabled(false);
    stopButton->setEnabled(false);
    deleteButton->setEnabled(false);
    replayButton->setEnabled(false);
    stopReplayButton->setEnabled(true);
}

void MainWindow::ConnectReplay() {
    connect(replay_.get(), &recorder::Replay::finished, this,
            [this](recorder::Replay::End end, const QString&) {
                Dispatch([this, end] { ReplayFinished(end); });
            });
    // The player's server side failed after REPLAY had shown the replay as running, or the
    // first activation found a last file that cannot be played: the same error box and text as
    // a file the player refuses at once.
    connect(replay_.get(), &recorder::Replay::failed, this, [this](const QString& cause) {
        Dispatch([&] { throw platform::DeviceError(cause); });
    });
}

// A replay that reached its end or failed ends as STOP replay ends it. One whose server side
// failed gives the buttons back as they were before REPLAY, unless they show it ended already.
void MainWindow::ReplayFinished(recorder::Replay::End end) {
    if (end != recorder::Replay::End::NotOpened) {
        Click(stopReplayButton);
        return;
    }
    if (!stopReplayButton->isEnabled() || !beforeReplay_)
        return;
    recordButton->setEnabled(beforeReplay_->record);
    stopButton->setEnabled(beforeReplay_->stop);
    deleteButton->setEnabled(beforeReplay_->del);
    replayButton->setEnabled(beforeReplay_->replay);
    stopReplayButton->setEnabled(false);
}

void MainWindow::stopReplayClicked() {
    replay_->stop();
    replayButton->setEnabled(true);
    stopReplayButton->setEnabled(false);
    recordButton->setEnabled(true);
    stopButton->setEnabled(false);
    deleteButton->setEnabled(true);
}

void MainWindow::deleteClicked() {
    // The last file of a take that went on into further files while it exists, else the label's.
    const QString name = ShownFile();
    if (!platform_.files->fileExists(name)) {
        platform_.dialogs->warning(QStringLiteral("File does not exist!"));
        return;
    }
    // A read-only file, or one another program holds open, is kept, as is one the system
    // refuses to remove. A mistaken click must not cost a take: the file goes to the trash, and
    // is deleted outright only where its file system has no trash at all. A trash that is
    // there but cannot take it keeps the file where it is.
    bool deleted = false;
    try {
        if (!platform_.files->isInUse(name)) {
            const platform::TrashMove trash = platform_.files->moveToTrash(name);
            switch (trash.outcome) {
            case platform::TrashMove::Outcome::Moved:
                deleted = true;
                statusLine->setMessage(QStringLiteral("Moved to the trash: ") + trash.where);
                break;
            case platform::TrashMove::Outcome::NoTrash:
                platform_.files->remove(name);
                deleted = true;
                statusLine->setMessage(
                    QStringLiteral("Deleted for good (its file system has no trash): ") + name);
                break;
            case platform::TrashMove::Outcome::Failed:
                statusLine->setMessage(QStringLiteral("Not deleted: ") + name +
                                       QStringLiteral(" could not go to the trash: ") + trash.why);
                break;
            }
        } else {
            statusLine->setMessage(QStringLiteral("Not deleted: ") + name +
                                   QStringLiteral(" is read-only or in use"));
        }
    } catch (const platform::Error& e) {
        qCInfo(platform::lcFiles, "Cannot delete %s: %s", qPrintable(name), qPrintable(e.text()));
        statusLine->setMessage(QStringLiteral("Not deleted: ") + name + QStringLiteral(": ") +
                               e.text());
    }
    if (!deleted)
        platform_.dialogs->warning(QStringLiteral("File Error!"));
    // A later file of the take that is gone is no longer shown: the label names what the fields
    // compose again.
    if (deleted && LabelShowsLaterFile())
        targetName();
    deleteButton->setEnabled(false);
    replayButton->setEnabled(false);
}

// --- MP3 encoder hand-off ------------------------------------------------------------------

namespace {

const QString EncoderName = QStringLiteral("ZUNTARI.exe");
const QString EncoderCommandPrefix = QStringLiteral("VELTRANO:");

// Only a to z are folded; every other character must match exactly.
QString UpperAsciiLetters(QString text) {
    for (QChar& c : text) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    }
    return text;
}

} // namespace

void MainWindow::mp3Clicked() {
    // The program runs in its own folder, so the bare name is the program folder's encoder. An
    // installed program's folder is not the user's to fill: the user's own folder is looked in
    // too.
    QString encoder;
    QStringList lookedIn{platform_.files->currentFolder()};
    if (platform_.files->fileExists(EncoderName)) {
        encoder = EncoderName;
    } else if (!UserDataFolder.isEmpty()) {
        lookedIn << UserDataFolder;
        if (platform_.files->fileExists(WithDelimiter(UserDataFolder) + EncoderName))
            encoder = WithDelimiter(UserDataFolder) + EncoderName;
    }
    if (encoder.isEmpty()) {
        statusLine->setMessage(QStringLiteral("No MP3 encoder %1 in %2")
                                   .arg(EncoderName, lookedIn.join(QStringLiteral(" or "))));
        return;
    }
    const QString lastFile = ShownFile();
    if (lastFile.isEmpty())
        return;
    platform_.clipboard->setText(EncoderCommandPrefix + lastFile);

    // A copy still running would keep the previous command; whether it could be ended or not,
    // the new copy is started.
    try {
        KillProcess(EncoderName);
        // Without a folder this name would be the bare one again and end a second copy.
        const QString exe = platform_.files->executablePath();
        const qsizetype slash = exe.lastIndexOf(QLatin1Char('/'));
        if (slash >= 0)
            KillProcess(UpperAsciiLetters(exe.left(slash + 1) + QStringLiteral("ZUNTARI.EXE")));
    } catch (const std::exception& e) {
        qCInfo(platform::lcRecording, "The running encoder was not ended: %s", e.what());
    } catch (...) {
        qCInfo(platform::lcRecording, "The running encoder was not ended");
    }
    platform_.shell->startProgram(encoder, {}, false);
}

bool MainWindow::KillProcess(const QString& ProcessName) {
    const QString wanted = UpperAsciiLetters(ProcessName);
    for (const platform::ProcessEntry& process : platform_.processes->list()) {
        if (UpperAsciiLetters(process.exeName) != wanted)
            continue;
        // Only the first match is tried, even when it cannot be ended.
        return platform_.processes->terminate(process) == platform::Processes::KillResult::Killed;
    }
    return false;
}
