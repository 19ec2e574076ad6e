#pragma once
// The sound devices the recorder drives. Every notice a device gives reaches the GUI thread
// through the event queue, in order, never inside the call that caused it.
#include "platform/Files.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

// A take's recording device. It records the default input into an existing WAV file that holds
// only a header, in the format that header gives.
class RecordingDevice : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    ~RecordingDevice() override = default;
    virtual void setFileName(const QString& name) = 0;
    virtual QString fileName() const = 0;
    // The file already open under that name: the next open records into it instead of opening
    // the name again, which may lead elsewhere by then. With `header`, the take's format: the
    // file is left as it is until the take can start, and only then emptied and given that
    // header; without, the format is the one of the header the file holds.
    virtual void setFile(OpenFile file, const QByteArray& header) = 0;
    // Where the sound of a take goes when its file lost its name and its folder is gone for
    // good: the first recording folder.
    void setSpareFolder(const QString& folder) { spareFolder_ = folder; }
    // Closes a device still open, then opens the file; throws DeviceError naming the cause when
    // the file cannot be recorded. The sound server's side opens afterwards and never makes the
    // caller wait: opened() or openFailed() tells how it went.
    virtual void open() = 0;
    // Starts recording as soon as the device is open, and returns at once. A failure is not
    // reported here.
    virtual void startRecording() = 0;
    // Stops, completes the file and closes; returns once done, an open under way included.
    virtual void close() = 0;
    // Stop, save and close without making the caller wait: the sound up to this call is kept,
    // and finished() tells when the file is complete on the disk. The device counts as closed
    // at once and may be opened again.
    virtual void finish() = 0;
    virtual bool isOpen() const = 0;
    // Bytes of sound in the take's files so far, as far as the writer has got. Cheap, and never
    // waits on the disk: the window shows it every second during a take.
    virtual std::uint64_t dataBytes() const = 0;
    // Samples at full scale since the take started: an input turned up too far. Cheap.
    virtual std::uint64_t clippedSamples() const = 0;
    // Times sound was lost since the take started, by the server or by a writer that fell
    // behind. Cheap.
    virtual std::uint64_t dropouts() const = 0;
    // While the take waits for its sound server or its source to come back, what it waits for
    // in a few words ("no sound server", "waiting for Microphone"); empty while sound flows.
    // Cheap.
    virtual QString interruption() const { return {}; }

  signals:
    // The server's side of open() is ready; a recording asked for has started.
    void opened();
    // The server's side of open() failed; `cause` is the text open() would have thrown. The
    // device is closed again; a file given with a header is as it was.
    void openFailed(const QString& cause);
    // The file of the take that finish() ended is complete on the disk.
    void finished();
    // Something went wrong around the take that the user should know (its file moved away, the
    // last sound before STOP never came); what was written stays a valid file. `cause` is a
    // short human-readable text.
    void recordingFailed(const QString& cause);
    // The take's file cannot be written any more (a full disk, a failing one): what was written
    // stays a valid file and nothing more reaches it. The take waits for finish() as after STOP.
    void recordingEnded(const QString& cause);
    // The sound server went away or the take's source was removed: the take keeps its file and
    // goes on from the same source once it is back, with silence in place of the time between
    // (a dropout). interruption() says what it waits for meanwhile.
    void recordingInterrupted(const QString& cause);
    // The file reached the largest size a WAV file can describe and the take went on into the
    // next file of its series, `file`, which holds the same header; no frame is lost or
    // repeated between the two. fileName() still names the first file.
    void continuedInto(const QString& file, const platform::FileIdentity& identity);
    // The take reached the WAV size limit and could not go on into a next file (`cause` says
    // why); recording has stopped, and what was written stays a valid file.
    void sizeLimitReached(const QString& cause);
    // No sound has arrived for a while although the take runs; it goes on when sound returns.
    void recordingStalled(const QString& cause);
    // Sound was lost during the take, which goes on; dropouts() counts it already. `cause` says
    // who lost it and whether silence stands in its place.
    void soundLost(const QString& cause);
    // While a take records: the peak magnitude (0 to 32768; 8-bit samples scaled alike) of its
    // newest sound, about 93 ms of it, as it goes into the file. Given only when it differs from
    // the one before, so a steady or silent input does not wake the GUI thread.
    void levelMeasured(int peak);
    // The file being recorded lost its name (removed, perhaps with its folder, or another file
    // took it) and its sound is now in `file`, a new file made for it: under its old name when
    // that was free again, else the next free name of its series, in its folder or in the
    // spare folder. Nothing that was there is touched. `why` says what became of the name.
    void keptIn(const QString& file, const platform::FileIdentity& identity, const QString& why);

  protected:
    QString spareFolder_;
};

// Plays a WAV file to the default output: REPLAY's device. One play at a time; each play that
// play() starts ends with exactly one finished(), or with openFailed() when the server's side of
// the open fails meanwhile.
class Player : public QObject {
    Q_OBJECT
  public:
    // How a play ended.
    enum class End {
        ReachedEnd, // all of its sound has left the output
        Stopped,    // stop(), close() or a new open() ended it
        Failed,     // the server refused the stream or went away; the cause says why
    };
    Q_ENUM(End)

    using QObject::QObject;
    ~Player() override = default;
    virtual void setFileName(const QString& name) = 0;
    virtual QString fileName() const = 0;
    // Closes a file still open, then opens this one and returns at once: throws DeviceError
    // when the file cannot be played. The sound server's side follows without making the
    // caller wait; when it fails the player is closed again and openFailed() says why.
    virtual void open() = 0;
    // Plays the open file from its start (from where stop() left it, after a stop); a play
    // asked while the server's side is still opening starts once it is open. Throws DeviceError
    // when no file is open; nothing when a play already runs.
    virtual void play() = 0;
    // Ends a running play at once; nothing when none runs. The file stays open.
    virtual void stop() = 0;
    // Ends a running play and closes the file; nothing when not open.
    virtual void close() = 0;

  signals:
    // The play's sound is on its way to the output.
    void started();
    // The play ended; `cause` is empty unless it failed.
    void finished(platform::Player::End end, const QString& cause);
    // The server's side of open() failed, or its play was not under way by the deadline of the
    // action; `cause` is the text open() would have thrown. The player is closed again, and a
    // play it had ends with this notice rather than with finished().
    void openFailed(const QString& cause);
};

// The level meter's own capture of the default input. The server measures the peaks rather than
// handing over the sound itself: it sends one value per stretch of sound, a dozen a second,
// rather than the sound converted to a rate and format of ours.
class MeterCapture : public QObject {
    Q_OBJECT
  public:
    struct Settings {
        // The sound one level stands for: 4096 bytes of mono 16-bit sound at 22050 Hz, 92.9 ms.
        int stretchFrames = 2048;
        int frameRate = 22050;
        // Levels that may wait for the GUI thread; newer ones are dropped while that many wait.
        int backlog = 4;
        // A level below this (of 32768) that follows another such level is not told: it would
        // show nothing new, and a silent input then costs the GUI thread nothing. The first
        // quiet level after sound, and the first of a capture, are told as usual. 0 tells every
        // level.
        int quietBelow = 0;
    };

    using QObject::QObject;
    ~MeterCapture() override = default;
    // Starts capture and returns at once; throws DeviceError, saying why, when it cannot start
    // at all (it runs already, the settings make no sense). The server's side opens afterwards,
    // and startFailed() reports its failure.
    virtual void start() = 0;
    // Ends capture; levels not yet told are dropped. Nothing when it does not run.
    virtual void stop() = 0;
    // Between a start() that returned and stop(), ended() or startFailed().
    virtual bool isRunning() const = 0;
    // Levels measured since start(), whether told, still waiting for the GUI thread or dropped.
    // Cheap, from any thread.
    virtual std::uint64_t levelsMeasured() const = 0;

  signals:
    // The peak magnitude (0 to 32767) of all the source's channels over the newest stretch, in
    // capture order.
    void levelMeasured(int peak);
    // Capture ended by itself: the server went away or the stream failed.
    void ended(const QString& cause);
    // A start() that returned could not open the capture after all.
    void startFailed(const QString& cause);
};

// An input the user can record from, as the sound server describes it.
struct SoundSource {
    QByteArray name;     // the server's own name for it
    QString description; // what the user is shown
    bool isDefault = false;
};

// What the one connection to the sound server knows of it. Asking never waits on the server.
struct SoundServerView {
    enum class Reach {
        Connecting, // the first attempt to reach the server has not ended yet
        Absent,     // no server answers
        Present,
    };
    Reach reach = Reach::Connecting;
    // The server's product name and version, as the status bar shows it; empty unless Present.
    QString productName;
    // The inputs in the server's order: every source but a sink's monitor, and the default
    // source whatever it is.
    std::vector<SoundSource> sources;
};

// When the real sound system begins connecting to the server: at once, or when a device first
// needs the server or `SoundSystem::startConnecting()` is called (the program connects once its
// window has been drawn, so that the connection does not slow the window's first drawing).
enum class SoundStart { AtOnce, WhenNeeded };

// Creates the devices and tells what the sound server offers.
class SoundSystem : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    ~SoundSystem() override = default;
    // Begins connecting now, if the system was made to wait and has not begun yet. Never waits.
    virtual void startConnecting() {}
    virtual std::unique_ptr<RecordingDevice> createRecordingDevice() = 0;
    virtual std::unique_ptr<Player> createPlayer() = 0;
    virtual std::unique_ptr<MeterCapture>
    createMeterCapture(const MeterCapture::Settings& settings) = 0;
    virtual SoundServerView server() const = 0;

  signals:
    // On the GUI thread, a moment after the server came or went, its sources or defaults
    // changed, or the first attempt to reach it ended; several changes close together may come
    // as one notice.
    void changed();
};

} // namespace platform
