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
    ReplayPlayer->setFileName(LastFile());
    // A file the player refuses ends the click here, before any button changes; a server that
    // fails later puts them back.
    ReplayPlayer->open();
    ReplayPlayer->play();
    replaying_ = true;
    beforeReplay_ = ButtonsBeforeReplay{recordButton->isEnabled(), stopButton->isEnabled(),
                                        deleteButton->isEnabled(), replayButton->isEnabled()};
    recordButton->setEnabled(false);
    stopButton->setEnabled(false);
    deleteButton->setEnabled(false);
    replayButton->setEnabled(false);
    stopReplayButton->setEnabled(true);
}

void MainWindow::ConnectPlayer() {
    connect(ReplayPlayer.get(), &platform::Player::finished, this,
            [this](platform::Player::End end, const QString&) {
                Dispatch([this, end] { ReplayFinished(end); });
            });
    // The player's server side failed after REPLAY had shown the replay as running: the same
    // error box and text as a file it refuses at once.
    connect(ReplayPlayer.get(), &platform::Player::openFailed, this, [this](const QString& cause) {
        Dispatch([&] {
            ReplayOpenFailed();
            throw platform::DeviceError(cause);
        });
    });
}

// The player has closed itself; a replay still shown as running ends with the buttons as they
// were before REPLAY. One that has ended meanwhile has set them already.
void MainWindow::ReplayOpenFailed() {
    replaying_ = false;
    if (!stopReplayButton->isEnabled() || !beforeReplay_)
        return;
    recordButton->setEnabled(beforeReplay_->record);
    stopButton->setEnabled(beforeReplay_->stop);
    deleteButton->setEnabled(beforeReplay_->del);
    replayButton->setEnabled(beforeReplay_->replay);
    stopReplayButton->setEnabled(false);
}

// A play that reached its end or failed ends the replay as STOP replay does. One the user
// stopped, or that a new open superseded, has set the buttons already.
void MainWindow::ReplayFinished(platform::Player::End end) {
    if (end == platform::Player::End::Stopped || !replaying_)
        return;
    Click(stopReplayButton);
}

void MainWindow::stopReplayClicked() {
    replaying_ = false;
    ReplayPlayer->stop();
    ReplayPlayer->close();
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
