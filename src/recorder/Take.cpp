#include "recorder/Take.h"

#include "core/WavHeader.h"
#include "platform/Logging.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <utility>

namespace recorder {

const QString Take::GoesOnInto =
    QStringLiteral("The WAV file size limit was reached; the recording goes on into ");

Take::Take(const platform::Platform& platform, const QString& journalFolder,
           const QString& spareFolder, QObject* parent)
    : QObject(parent), platform_(platform), journalFolder_(journalFolder),
      device_(platform.sound->createRecordingDevice()) {
    device_->setSpareFolder(spareFolder);
    connectDevice();
}

Take::~Take() {
    // The device's notices must not reach a take that is half gone.
    disconnect(device_.get(), nullptr, this, nullptr);
}

void Take::setState(State state) {
    const State before = std::exchange(state_, state);
    if (before != state)
        emit stateChanged(state, before);
}

void Take::guard(const std::function<void()>& work) {
    try {
        work();
    } catch (const platform::Error& e) {
        emit failed(e.text());
    } catch (const std::exception& e) {
        emit failed(QString::fromLocal8Bit(e.what()));
    }
}

// --- RECORD and STOP -----------------------------------------------------------------------

bool Take::deferRecord() {
    // The take stopped a moment ago is still on its way to the disk (the server hands over its
    // last sound up to a quarter second later), perhaps into the very file about to be opened:
    // this RECORD goes on once that take is complete, and nobody waits meanwhile.
    if (state_ != State::Finishing)
        return false;
    recordWhenFinished_ = true;
    return true;
}

Take::Start Take::start(const QString& fileName, const TakeFormat& format) {
    if (state_ != State::Idle)
        return Start::Busy;
    // The target is opened once, and the header and the device use that open file: the name
    // may lead elsewhere a moment later. Also what a FIFO or a device under the target's name
    // gets: it is never opened to write.
    platform::RecordingTarget target = platform_.files->openRecordingTarget(fileName);
    if (target.refusal == platform::TargetRefusal::InUse) {
        emit message(QStringLiteral("Error : File is in use !"));
        return Start::InUse;
    }
    if (target.refusal == platform::TargetRefusal::SymbolicLink) {
        emit message(QStringLiteral("Error : The file name is a symbolic link; a recording never "
                                    "follows one. Nothing was written."));
        return Start::SymbolicLink;
    }
    // Nothing is written yet: the device empties the file and writes this header only once the
    // take can start, so that a RECORD that fails leaves the file as it was.
    const QByteArray header =
        core::WavHeaderBytes(format.channels, format.bitsPerSample, format.sampleRate);
    device_->setFileName(fileName);
    device_->setFile(std::move(target.file), header);
    targetCreated_ = target.created;
    targetIdentity_ = target.identity;
    try {
        device_->open();
    } catch (const platform::Error&) {
        removeUnwrittenTarget(device_->fileName());
        throw;
    }
    device_->startRecording();
    format_ = format;
    first_ = last_ = device_->fileName();
    files_ = 1;
    noteInJournal(device_->fileName(), target.identity, header);
    // A laptop must not fall asleep in the middle of a take.
    if (platform_.inhibitor)
        platform_.inhibitor->acquire(QStringLiteral("Recording ") + device_->fileName());
    started_.start();
    roomWarnings_ = 0;
    dropoutSaid_ = false;
    // The disk is asked once here. A disk that cannot hold even a few seconds says so over the
    // one-minute warning; the take still records what fits.
    checkRoomLeft(true);
    if (roomLeft_ && *roomLeft_ < 10 * format_.bytesPerSecond()) {
        emit message(
            QStringLiteral("Warning : the disk has room for less than 10 seconds of recording"));
    }
    setState(State::Opening);
    return Start::Started;
}

void Take::stop() {
    // Only a take that runs is stopped, once: a STOP that comes while STOP runs finds it
    // finishing already.
    if (!runs())
        return;
    device_->finish();
    const State before = std::exchange(state_, State::Finishing);
    releaseInhibitor();
    emit stateChanged(State::Finishing, before);
}

void Take::releaseInhibitor() {
    if (platform_.inhibitor)
        platform_.inhibitor->release();
}

void Take::completeNow() {
    if (state_ != State::Finishing)
        return;
    device_->close();
    complete();
}

void Take::closeNow() {
    device_->close();
    complete();
    releaseInhibitor();
}

QString Take::endedIn() const {
    return QStringLiteral("The WAV file size limit was reached; the take was recorded into %1 "
                          "files, the last of them ")
               .arg(files_) +
           last_;
}

// --- What the device tells -----------------------------------------------------------------

void Take::connectDevice() {
    platform::RecordingDevice* d = device_.get();
    using D = platform::RecordingDevice;
    connect(d, &D::opened, this, [this] { guard([this] { opened(); }); });
    connect(d, &D::openFailed, this,
            [this](const QString& cause) { guard([&] { openFailed(cause); }); });
    connect(d, &D::finished, this, [this] { finished(); });
    // A recording that cannot go on keeps what it wrote; say why, STOP still tidies up.
    connect(d, &D::recordingFailed, this, [this](const QString& cause) {
        emit message(QStringLiteral("Error : ") + cause);
        // Nothing is being recorded any more; sleep may come again.
        releaseInhibitor();
    });
    // The file cannot be written any more: the take ends there, as STOP ends it.
    connect(d, &D::recordingEnded, this, [this](const QString& cause) {
        guard([&] {
            stop();
            emit message(QStringLiteral("Error : ") + cause);
        });
    });
    // The server or the source went: the take waits for it, and the clock says so.
    connect(d, &D::recordingInterrupted, this, [this](const QString& cause) {
        if (!runs())
            return; // the take ended meanwhile
        emit message(QStringLiteral("Error : ") + cause);
        emit clockChanged();
    });
    // A take that receives nothing goes on (sound may come back); say so, keep the inhibitor.
    connect(d, &D::recordingStalled, this,
            [this](const QString& cause) { emit message(QStringLiteral("Error : ") + cause); });
    // Lost sound is shown at once, not at the next tick; the take goes on.
    connect(d, &D::soundLost, this, [this](const QString& cause) {
        if (!runs())
            return; // the take ended meanwhile
        emit clockChanged();
        if (!std::exchange(dropoutSaid_, true)) {
            emit message(QStringLiteral("Warning : sound was lost during the take (dropout: ") +
                         cause + QStringLiteral(")"));
        }
    });
    connect(d, &D::continuedInto, this,
            [this](const QString& file, const platform::FileIdentity& identity) {
                guard([&] { continuedInto(file, identity); });
            });
    connect(d, &D::keptIn, this,
            [this](const QString& file, const platform::FileIdentity& identity,
                   const QString& why) { guard([&] { keptIn(file, identity, why); }); });
    connect(d, &D::sizeLimitReached, this, [this](const QString& cause) {
        guard([&] {
            stop();
            emit message(
                QStringLiteral("Recording stopped: the WAV file size limit was reached; ") + cause);
        });
    });
}

// The take's stream runs; a take stopped while it opened is finishing already, and only the
// remote "record" that waited for its open learns it did.
void Take::opened() {
    if (state_ == State::Opening)
        setState(State::Recording);
    answerRecord(1);
}

// The server's side of RECORD failed after the take was shown as running: back to where
// RECORD found it, as if the open had failed at once.
void Take::openFailed(const QString& cause) {
    answerRecord(0);
    // Nothing was recorded into it: a file RECORD made goes again, whether STOP came first or
    // not.
    removeUnwrittenTarget(first_);
    if (state_ == State::Opening) {
        dropJournal();
        releaseInhibitor();
        setState(State::Idle);
    }
    // The same error as an open that fails at once.
    emit failed(cause);
}

// The stopped take is complete on the disk; a RECORD that waited for it goes on now.
void Take::finished() {
    guard([this] { complete(); });
    if (!std::exchange(recordWhenFinished_, false))
        return;
    guard([this] { emit recordDue(); });
    // 1 only for a take that runs: a RECORD that refused its target, or that the ending program
    // no longer began, started nothing.
    if (state_ != State::Opening)
        answerRecord(0);
}

// Its note goes, and the commands that asked for the stop learn it is done.
void Take::complete() {
    if (state_ != State::Finishing)
        return;
    dropJournal();
    setState(State::Idle);
    for (const auto& answer : std::exchange(stopAnswers_, {}))
        answer(2);
}

// --- Remote commands waiting -----------------------------------------------------------------

void Take::answerRecordLater(platform::RemoteTransport::Answer answer) {
    if (answer)
        recordAnswers_.push_back(std::move(answer));
}

void Take::answerStopLater(platform::RemoteTransport::Answer answer) {
    if (answer)
        stopAnswers_.push_back(std::move(answer));
}

void Take::answerRecord(std::int32_t result) {
    for (const auto& answer : std::exchange(recordAnswers_, {}))
        answer(result);
}

void Take::callOffDeferredRecord() {
    if (std::exchange(recordWhenFinished_, false))
        answerRecord(1);
}

void Take::refuseWaitingRecords() {
    recordWhenFinished_ = false;
    answerRecord(0);
}

// --- The clock and the room left -------------------------------------------------------------

TakeClock Take::clock() {
    TakeClock c;
    c.fileBytes = std::uint64_t(files_) * core::WavHeaderSize + device_->dataBytes();
    checkRoomLeft(false);
    c.elapsedMs = started_.isValid() ? started_.elapsed() : 0;
    c.roomLeft = roomLeft_;
    c.bytesPerSecond = format_.bytesPerSecond();
    c.clipped = device_->clippedSamples();
    c.dropouts = device_->dropouts();
    c.waiting = device_->interruption();
    return c;
}

void Take::checkRoomLeft(bool force) {
    // Asked of the file system every few seconds only: the writer fills it at a known rate.
    const std::int64_t now = started_.isValid() ? started_.elapsed() : 0;
    if (!force && roomAskedMs_ >= 0 && now - roomAskedMs_ < RoomAskEveryMs)
        return;
    roomAskedMs_ = now;
    roomLeft_ = platform_.files->freeBytes(device_->fileName());
    const std::uint64_t perSecond = format_.bytesPerSecond();
    if (!roomLeft_ || perSecond == 0)
        return;
    const std::uint64_t secondsLeft = *roomLeft_ / perSecond;
    // Each threshold is said once per take, the nearer one even when both are passed at once.
    const struct {
        std::uint64_t seconds;
        const char* text;
    } thresholds[] = {{60, "Warning : less than 1 minute of recording time left on the disk"},
                      {300, "Warning : less than 5 minutes of recording time left on the disk"}};
    for (int i = 0; i < 2; ++i) {
        const int level = 2 - i; // 2: under a minute, 1: under five
        if (secondsLeft < thresholds[i].seconds) {
            if (roomWarnings_ < level) {
                roomWarnings_ = level;
                emit message(QString::fromLatin1(thresholds[i].text));
            }
            break;
        }
    }
}

// --- The series and the take's note ----------------------------------------------------------

// The device has completed the full file and goes on into the next one: the note names the new
// file too.
void Take::continuedInto(const QString& file, const platform::FileIdentity& identity) {
    last_ = file;
    ++files_;
    if (journal_) {
        note_.parts.push_back({file, identity.device, identity.inode});
        writeJournal();
    }
    emit lastFileChanged(file);
    // Not for a take STOP has ended meanwhile (the sound up to STOP's moment may reach the next
    // file a moment later): that one goes on no more.
    if (!runs()) {
        emit message(endedIn());
        return;
    }
    emit message(GoesOnInto + file);
    emit clockChanged();
}

// The file being written lost its name and the device keeps its sound in `file`: the take
// follows it as it follows the next file of a series, and the note names it in place of the
// file it replaces.
void Take::keptIn(const QString& file, const platform::FileIdentity& identity, const QString& why) {
    last_ = file;
    if (journal_) {
        const core::TakeNotePart part{file, identity.device, identity.inode};
        if (note_.parts.empty()) {
            note_.file = part.file;
            note_.device = part.device;
            note_.inode = part.inode;
        } else {
            note_.parts.back() = part;
        }
        writeJournal();
    }
    emit lastFileChanged(file);
    emit message(QStringLiteral("Error : ") + why + QStringLiteral("; its sound is kept in ") +
                 file);
}

QString Take::journalName() const {
    // One per recorder, since several may record from the same folder at once.
    return journalFolder_ +
           QStringLiteral("phonoquillatix.%1.rec").arg(QCoreApplication::applicationPid());
}

void Take::noteInJournal(const QString& fileName, const platform::FileIdentity& identity,
                         const QByteArray& header) {
    // Without the note a crash costs only the header's last sizes; never stop a take for it.
    // It is held while the take runs, so that another recorder never takes it for a crash.
    journalAtExit_.reset();
    journal_.reset();
    core::TakeNote note;
    note.file = fileName;
    note.device = identity.device;
    note.inode = identity.inode;
    const auto* h = reinterpret_cast<const unsigned char*>(header.constData());
    if (const std::optional<core::WavFormat> format = core::ParseWavHeader(h)) {
        note.channels = format->channels;
        note.sampleRate = format->sampleRate;
        note.bitsPerSample = format->bitsPerSample;
    }
    note_ = note;
    writeJournal();
}

void Take::writeJournal() {
    try {
        // The new note takes the name while held, and only then is the old one let go: the name
        // never leads to a note nobody holds.
        std::unique_ptr<platform::HeldFile> fresh =
            platform_.files->createHeld(journalName(), core::FormatTakeNote(note_));
        journalAtExit_.reset();
        journal_ = std::move(fresh);
        // Registered after the device's own, so it runs once the file's sizes are written.
        journalAtExit_ =
            std::make_unique<platform::ExitHook>([journal = journal_.get()] { journal->remove(); });
    } catch (const platform::Error& e) {
        // A take that went on into another file keeps the note it had: the files it names
        // are still repaired.
        qCInfo(platform::lcRecording, "The take's journal is not up to date: %s",
               qPrintable(e.text()));
    }
}

void Take::dropJournal() {
    journalAtExit_.reset();
    if (journal_)
        journal_->remove();
    journal_.reset();
}

void Take::removeUnwrittenTarget(const QString& name) {
    if (std::exchange(targetCreated_, false))
        platform_.files->removeIfUnwritten(name, targetIdentity_);
}

// --- Notes left by a recorder that ended without STOP ------------------------------------------

namespace {

// What the status bar says about a note that is dropped without a repair.
QString DroppedNote(const QString& why) {
    return QStringLiteral("A recording note was dropped: ") + why;
}

} // namespace

void Take::recoverInterrupted() {
    const QString folder = journalFolder_;
    platform::Files& files = *platform_.files;
    // Only the notes' own names, phonoquillatix.<pid>.rec: the folder may be the user's
    // recording folder too, where other files that look alike are the user's.
    const auto notes = [&](const QString& ending) {
        const QRegularExpression own(QStringLiteral("^phonoquillatix\\.[1-9][0-9]*") +
                                     QRegularExpression::escape(ending) + QLatin1Char('$'));
        return files.listFiles(folder, QStringLiteral("phonoquillatix.*") + ending).filter(own);
    };
    // A note whose writing was cut short never named a take; its writer holds it while it lives.
    for (const QString& name : notes(QStringLiteral(".rec.new"))) {
        if (const auto leftover = files.holdIfFree(folder + name))
            leftover->remove();
    }
    // Every note that no running recorder holds is left by one that ended without STOP.
    for (const QString& name : notes(QStringLiteral(".rec"))) {
        const std::unique_ptr<platform::HeldFile> journal = files.holdIfFree(folder + name);
        if (!journal)
            continue;
        // A note is a few lines; anything larger is not one, and is never read.
        if (journal->size() > core::MaxTakeNoteBytes) {
            emit message(DroppedNote(name + QStringLiteral(" is too large to be one")));
            journal->remove();
            continue;
        }
        const std::optional<core::TakeNote> note = core::ParseTakeNote(journal->contents());
        if (!note) {
            emit message(DroppedNote(
                name + QStringLiteral(" does not say which file it was; no file was touched")));
            journal->remove();
            continue;
        }
        // A take that went past the WAV size limit names each of its files; every one is
        // repaired on its own terms (a full one is complete already).
        std::vector<core::TakeNotePart> parts{{note->file, note->device, note->inode}};
        parts.insert(parts.end(), note->parts.begin(), note->parts.end());
        const QByteArray header = core::WavHeaderBytes(note->channels, note->bitsPerSample,
                                                       std::int32_t(note->sampleRate));
        bool kept = false;
        for (const core::TakeNotePart& part : parts) {
            try {
                switch (files.repairTake(part.file, {part.device, part.inode}, header)) {
                case platform::TakeRepair::Repaired:
                    emit message(QStringLiteral("Recovered an interrupted recording: ") +
                                 part.file);
                    break;
                case platform::TakeRepair::Complete:
                    break;
                case platform::TakeRepair::Missing:
                    emit message(DroppedNote(part.file + QStringLiteral(" no longer exists")));
                    break;
                case platform::TakeRepair::Replaced:
                    emit message(DroppedNote(
                        part.file +
                        QStringLiteral(
                            " is no longer the file that was recorded; it was left as it is")));
                    break;
                case platform::TakeRepair::NotOurTake:
                    emit message(DroppedNote(part.file +
                                             QStringLiteral(" is not a recording as this program "
                                                            "writes it; it was left as it is")));
                    break;
                }
            } catch (const platform::Error& e) {
                // Kept for the next start: the file may be reachable again then. Repairing the
                // others meanwhile is safe, as a repaired file is complete the next time.
                emit message(QStringLiteral("Error : ") + e.text());
                kept = true;
            }
        }
        if (kept)
            continue;
        journal->remove();
    }
}

} // namespace recorder
