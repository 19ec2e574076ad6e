#pragma once
// The sound devices the recorder drives. Every notice a device gives reaches the GUI thread
// through the event queue, in order, never inside the call that caused it.
#include "platform/Files.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

// The recording device behind MediaPlayer1. It records the default input into an existing WAV
// file that holds only a header, in the format that header gives.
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

// The replay device behind MediaPlayer2.
enum class TMPModes { mpNotReady, mpStopped, mpPlaying, mpRecording, mpSeeking, mpPaused, mpOpen };

class ReplayDevice : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    ~ReplayDevice() override = default;
    // Arms a one-shot notice request used up by the next Open, Play, Stop or Close.
    bool Notify = false;
    // Called once for every completion notice, from the event queue.
    std::function<void(QObject* sender)> OnNotify;
    virtual void setFileName(const QString& name) = 0;
    virtual QString fileName() const = 0;
    // Opens the file and returns at once: throws DeviceError when the file cannot be played.
    // The sound server's side follows without making the caller wait; when it fails the device
    // is closed again and openFailed() says why.
    virtual void Open() = 0;
    // A play asked while the server's side is still opening starts once it is open.
    virtual void Play() = 0;  // throws DeviceError when not open
    virtual void Stop() = 0;  // throws DeviceError when not open
    virtual void Close() = 0; // nothing when not open
    virtual TMPModes Mode() const = 0;

  signals:
    // The server's side of Open() failed, or its play was not under way by the deadline of the
    // action; `cause` is the text Open() would have thrown. The device is closed again.
    void openFailed(const QString& cause);

  protected:
    // Uses up the armed request; true when there was one.
    bool takeNotify() {
        const bool armed = Notify;
        Notify = false;
        return armed;
    }
    // Queued, so the handler never runs inside the call that asked for the notice. A notice
    // still queued when the device is destroyed is dropped with it.
    void postNotice() {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (OnNotify)
                    OnNotify(this);
            },
            Qt::QueuedConnection);
    }
};

// The permanent input capture that feeds the level meter. It measures peaks rather than
// handing over the sound itself: each buffer stands for BufferSize bytes' worth of sound in the
// format below (4096 bytes of mono 16-bit sound at 22050 Hz: 92.9 ms) and holds one sample of
// Quantization bits, the peak magnitude of all the source's channels over that stretch (at most
// 32767 at 16 bits; 8-bit samples are offset by 128). The bar reads the same from it as from the
// sound, and the server sends a dozen values a second rather than the sound converted to a
// rate and format of ours.
class AudioIn {
  public:
    virtual ~AudioIn() = default;
    int BufferSize = 4096;
    int FrameRate = 22050;
    bool Stereo = false; // counts for the stretch's length only: the peak spans every channel
    int Quantization = 16;
    int NumBuffers = 4;
    int WaveDevice = -1; // the default input
    bool Active = false;
    QString ErrorMessage;
    // A buffer whose every sample's magnitude (of 32768; 8-bit samples scaled alike) is below
    // this, and that follows another such buffer, is not handed over: it would show nothing
    // new, and a silent input then costs the GUI thread nothing. The first quiet buffer after
    // sound, and the first of a capture, are handed over as usual. 0 hands over every buffer.
    int QuietBelow = 0;
    // Called on the GUI thread for each filled buffer, in capture order, while capture runs.
    // Returning false ends capture once no buffer is left queued.
    std::function<bool(const char* buffer, int& size)> OnBufferFilled;
    // Called on the GUI thread when capture has ended without StopAtOnce: the server went away
    // or OnBufferFilled asked for the end.
    std::function<void()> OnStopped;
    // Called on the GUI thread when a Start that returned true could not open the capture after
    // all; ErrorMessage says why and Active is false again.
    std::function<void()> OnStartFailed;
    // Starts capture and returns at once: false (ErrorMessage says why) when it cannot start at
    // all; the server's side opens afterwards, and OnStartFailed reports its failure.
    virtual bool Start() = 0;
    virtual void StopAtOnce() = 0;
    // Buffers the capture has filled since Start, whether they reached OnBufferFilled, still
    // wait for the GUI thread or were dropped because too many waited. Cheap, from any thread.
    virtual std::uint64_t BuffersFilled() const = 0;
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

// Creates the devices and tells what the sound server offers.
class SoundSystem : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    ~SoundSystem() override = default;
    virtual std::unique_ptr<RecordingDevice> createRecordingDevice() = 0;
    virtual std::unique_ptr<ReplayDevice> createReplayDevice() = 0;
    virtual std::unique_ptr<AudioIn> createAudioIn() = 0;
    virtual SoundServerView server() const = 0;

  signals:
    // On the GUI thread, a moment after the server came or went, its sources or defaults
    // changed, or the first attempt to reach it ended; several changes close together may come
    // as one notice.
    void changed();
};

} // namespace platform
