#pragma once
// A take: one recording from RECORD until its file is complete on the disk. It owns the
// recording device, the take's note for the next start, the series of files a long take goes
// on into, the room left on the disk and the warnings about it, the clipping and dropouts it
// counts, the sleep inhibitor, and the remote commands that wait for it. It shows nothing
// itself: it tells its state, its clock's figures and its messages, and the window shows them.
#include "core/TakeNote.h"
#include "platform/Endings.h"
#include "platform/Platform.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace recorder {

// The format a take records in.
struct TakeFormat {
    std::uint16_t channels = 2;
    std::uint16_t bitsPerSample = 16;
    std::int32_t sampleRate = 44100;
    std::uint64_t bytesPerSecond() const {
        return std::uint64_t(sampleRate) * channels * bitsPerSample / 8;
    }
};

// What the take clock shows.
struct TakeClock {
    std::int64_t elapsedMs = 0;
    // The size the writer has reached, every file's header included.
    std::uint64_t fileBytes = 0;
    // The room left on the take's file system, when known, and what a second of the take uses.
    std::optional<std::uint64_t> roomLeft;
    std::uint64_t bytesPerSecond = 0;
    std::uint64_t clipped = 0, dropouts = 0;
    // What the take waits for while its server or source is gone; empty while sound flows.
    QString waiting;
};

class Take : public QObject {
    Q_OBJECT
  public:
    // Idle: no take. Opening: its device opens on the server's side. Recording: the take runs.
    // Finishing: stopped, and still on its way to the disk.
    enum class State { Idle, Opening, Recording, Finishing };
    Q_ENUM(State)
    // What start() did: a take began, the target may not be written, or it is a link; or a
    // take is there already.
    enum class Start { Started, InUse, SymbolicLink, Busy };

    // The take's note goes into `journalFolder` (with its "/"); a take whose file lost its name
    // and folder keeps its sound in `spareFolder`.
    Take(const platform::Platform& platform, const QString& journalFolder,
         const QString& spareFolder, QObject* parent = nullptr);
    ~Take() override;

    State state() const { return state_; }
    // A take runs: stop() ends it.
    bool runs() const { return state_ == State::Opening || state_ == State::Recording; }
    // RECORD came while the take before was finishing: recordDue() asks for it once that one
    // is complete.
    bool recordWhenFinished() const { return recordWhenFinished_; }
    platform::RecordingDevice& device() { return *device_; }

    // RECORD while the take before is still finishing: remembered, and true; false otherwise.
    bool deferRecord();
    // Opens `fileName` once and starts a take into it, from Idle only. A target that may not be
    // written is refused (the message says why) and nothing is touched; any other failure throws
    // platform::Error, leaving a file that was there as it was.
    Start start(const QString& fileName, const TakeFormat& format);
    // STOP: the device keeps the sound up to this moment and completes the file by itself; the
    // take is Finishing at once. Nothing when no take runs.
    void stop();
    // Completes a finishing take at once, waiting for the disk (the program is ending).
    void completeNow();
    // The window goes: a running take is closed with sizes that describe all it wrote, a
    // finishing one is completed, and sleep may come again.
    void closeNow();

    // The remote "record" that waits for this take's open: 1 once it has opened, 0 when it
    // cannot. A "stop" waits for the take to be complete on the disk (2).
    void answerRecordLater(platform::RemoteTransport::Answer answer);
    void answerStopLater(platform::RemoteTransport::Answer answer);
    // Answers every waiting "record" now.
    void answerRecord(std::int32_t result);
    // A "stop" calls off a RECORD that waits for the take before: its command learns it went
    // through (1).
    void callOffDeferredRecord();
    // The session ends: no deferred RECORD begins any more.
    void dropDeferredRecord() { recordWhenFinished_ = false; }
    // The program ends: nothing begins, and every waiting "record" learns it (0).
    void refuseWaitingRecords();

    // The files of the latest take: the first, the last (a later one of its series, or where
    // its sound was kept), and how many it has.
    QString firstFile() const { return first_; }
    QString lastFile() const { return last_; }
    int fileCount() const { return files_; }
    // How the status bar says that a take goes on into a next file, and that it has ended.
    static const QString GoesOnInto;
    QString endedIn() const;

    // The clock's figures now. The disk is asked for its room every few seconds only.
    TakeClock clock();
    // Asks the file system for the take's room (always when `force`, else when the last answer
    // is a few seconds old); says so when the take has less than 5 minutes left, and again
    // under 1 minute.
    void checkRoomLeft(bool force);

    // Repairs the takes that recorders which ended without STOP left notes of in the journal
    // folder; what it did or why it dropped a note comes as messages.
    void recoverInterrupted();

  signals:
    void stateChanged(recorder::Take::State state, recorder::Take::State before);
    // A text for the status bar.
    void message(const QString& text);
    // Something the clock shows changed between its ticks.
    void clockChanged();
    // The take went on into another file (the next of its series, or one that keeps its
    // sound): lastFile() names it.
    void lastFileChanged(const QString& file);
    // What went wrong after the call that caused it had returned: the text of an error.
    void failed(const QString& cause);
    // The deferred RECORD is due now that the take before is complete.
    void recordDue();

  private:
    void setState(State state);
    // Runs a notice's work; an error that escapes it is told by failed().
    void guard(const std::function<void()>& work);
    void connectDevice();
    void opened();
    void openFailed(const QString& cause);
    void finished();
    void complete();
    void continuedInto(const QString& file, const platform::FileIdentity& identity);
    void keptIn(const QString& file, const platform::FileIdentity& identity, const QString& why);
    void releaseInhibitor();

    QString journalName() const;
    void noteInJournal(const QString& fileName, const platform::FileIdentity& identity,
                       const QByteArray& header);
    // Writes note_ anew, held in place of the note before it.
    void writeJournal();
    void dropJournal();
    void removeUnwrittenTarget(const QString& name);

    platform::Platform platform_;
    QString journalFolder_;
    std::unique_ptr<platform::RecordingDevice> device_;
    State state_ = State::Idle;
    bool recordWhenFinished_ = false;
    std::vector<platform::RemoteTransport::Answer> recordAnswers_, stopAnswers_;

    TakeFormat format_;
    QString first_, last_;
    int files_ = 1;
    // start() made the target file (the name was free): a take that never starts removes it
    // again, while it is still empty and the name still leads to it.
    bool targetCreated_ = false;
    platform::FileIdentity targetIdentity_;

    // The note of the take that runs, held while it runs, and removed at exit() from inside a
    // library mid-take.
    std::unique_ptr<platform::HeldFile> journal_;
    std::unique_ptr<platform::ExitHook> journalAtExit_;
    core::TakeNote note_;

    QElapsedTimer started_;
    std::optional<std::uint64_t> roomLeft_;
    static constexpr std::int64_t RoomAskEveryMs = 5000;
    std::int64_t roomAskedMs_ = -1;
    int roomWarnings_ = 0;
    bool dropoutSaid_ = false; // this take said it lost sound
};

} // namespace recorder
