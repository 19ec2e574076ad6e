#pragma once
// The recorder on libpulse, for the code and the tests that need the concrete class.
#include "core/WavHeader.h"
#include "platform/Sound.h"
#include "platform/pulse/PulseServer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <pulse/channelmap.h>
#include <pulse/def.h>
#include <pulse/sample.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

class ExitHook;

// Records the server's default source into an existing WAV file in the format of its header.
// The sound goes into the file while it is recorded, by a writer thread of its own, and the
// header's sizes follow it at least every quarter second, so that the file is a valid WAV
// whatever happens to the program. A file that loses its name while it is recorded keeps its
// sound in a new file (see keptIn). A take whose server goes away or whose source is removed
// goes on from that source once it is back, with silence for the time between. The device works
// on the process's one connection: whatever waits on the sound server (opening, coming back,
// STOP) goes on step by step from the libpulse thread's callbacks, each action with one deadline,
// and nobody sits waiting for it. The writer thread lives from RECORD until the take's file is
// complete, and is the only one to touch the file meanwhile.
class PulseRecordingDevice final : public RecordingDevice, private PulseServer::Client {
  public:
    // `dataLimitBytes` caps each file's data chunk below the largest one a WAV header can
    // describe; past it the take goes on into the next file of its series. The program passes
    // the test knob PHONOQUILLATIX_WAV_LIMIT, if any; tests pass a small one to reach the limit
    // without writing gigabytes.
    // `ringBytes` likewise: 0 keeps the program's ring of several seconds, tests pass a small
    // one to overrun it quickly.
    // `server`: the connection to work on; without one, the process's shared one.
    explicit PulseRecordingDevice(std::uint64_t dataLimitBytes = UINT64_MAX, size_t ringBytes = 0,
                                  std::shared_ptr<PulseServer> server = nullptr);
    ~PulseRecordingDevice() override;

    void setFileName(const QString& name) override { fileName_ = name; }
    QString fileName() const override { return fileName_; }
    void setFile(OpenFile file, const QByteArray& header) override {
        given_ = std::move(file);
        givenHeader_ = header;
    }
    void open() override;
    void startRecording() override;
    void close() override;
    void finish() override;
    bool isOpen() const override { return opened_; }

    // Bytes of sound in the file so far (whole frames).
    std::uint64_t dataBytes() const override {
        const std::uint16_t align = blockAlign_.load();
        return written_.load() / align * align;
    }
    std::uint64_t clippedSamples() const override { return clipped_.load(); }
    std::uint64_t dropouts() const override { return dropouts_.load(); }
    QString interruption() const override {
        std::lock_guard lock(interruptionMutex_);
        return interruption_;
    }

    // For tests: while held, the writer takes nothing from the ring, as a disk that has stopped
    // answering would.
    void holdWriter(bool held);

  private:
    // An open whose file waits for the take before it to be complete.
    struct PendingOpen {
        int fd = -1;
        core::WavFormat format;
        std::uint64_t generation = 0;
        bool record = false; // RECORD came meanwhile
    };
    // What the one deadline timer stands for at the moment.
    enum class Waiting { Nothing, Open, Resume, StopTiming, StopSound };

    // Everything below marked [L] runs with the connection's lock held, on the libpulse thread
    // or on the caller's.
    void beginOpen(const PendingOpen& open); // [L]
    void askSourceMap();                     // [L]
    void openStream();                       // [L]
    void askDescription();                   // [L]
    void openDone();                         // [L]
    void failOpen(const QString& cause);     // [L]
    // [L] The take never started: the file goes back as it was, closed here.
    void endWithoutTake(bool notice);
    void startTake();      // [L]
    void deadlinePassed(); // [L]
    void serverReady() override;
    void serverLost() override;
    // [L] A stream of the take's format from `source` (null: the default one), being connected,
    // or null with `failure` saying why.
    pa_stream* connectStream(const char* source, pa_stream_flags_t flags, QString& failure);
    // [L] The stream has gone with its server or its source.
    void interrupted(bool serverUp);
    // [L] One attempt to go on with the take from its source; another comes a moment later
    // while the take still waits.
    void tryResume();
    void resumeFailed(); // [L]
    void resumed();      // [L]
    void setInterruption(const QString& text);
    // Silence of `bytes` after everything the ring holds so far: time the take had no sound for.
    void oweGap(std::uint64_t bytes);
    static void readCallback(pa_stream* s, size_t nbytes, void* self);
    static void streamStateCallback(pa_stream* s, void* self);
    static void overflowCallback(pa_stream* s, void* self);
    void countClipped(const void* data, size_t bytes);
    void measureLevel(const void* data, size_t bytes, bool firstOfTake);
    void lostSound(const QString& cause);
    void watchFired(); // [L]
    void captured(const void* data, size_t bytes);
    void received(const void* data, size_t bytes);
    void writerLoop();
    // On the writer's thread, once the take is over: the file complete and closed.
    void completeFile();
    bool writeAll(const char* data, size_t bytes);
    // At the size limit: completes the file being written and goes on into the next one of the
    // series. False when there is none to be had; the take then ends there.
    bool nextPart();
    // Makes sure the file can still be reached under its name. One that has lost it goes on in
    // a new file: under the name again when it is free, else the next free name of its series.
    // A folder that is gone is waited for, but at the `last` chance (the take's end) the sound
    // goes into the spare folder instead.
    void keepReachable(bool last = false);
    // Copies the file being written into `fresh` (new and empty, named `name`), which then takes
    // its place under the same descriptor number, as part `number` of the series. False, and
    // `fresh` closed and removed, when the copy fails.
    bool moveInto(int fresh, const QString& name, int number, const QString& why);
    bool writeSizes();
    void reportFailure(const QString& cause);
    // The file cannot be written: said once, and the take ends.
    void diskFailure(int error);
    // [L] STOP: keeps the sound up to `pressedUsec` (the monotonic clock of libpulse), then
    // corks; `notice`: finished() tells when the file is complete.
    void beginStop(std::uint64_t pressedUsec, bool notice);
    void timingAnswered(bool answered); // [L]
    void stopWaitEnded();               // [L]
    // [L] The take's sound is all in: the writer completes the file.
    void stopDone();
    // GUI thread: STOP or close for the open under way, however far it has got.
    void endOpen(bool notice);
    // The last chance when the process ends by exit() during a take, on the exiting thread: the
    // writer is asked to end (it completes the file as it does) and waited for a moment. The
    // file and the writer stay the writer's: this thread neither joins it nor touches the file.
    void finishAtExit();

    std::uint64_t requestedLimit_;
    size_t requestedRing_;
    QString fileName_;
    OpenFile given_;
    QByteArray givenHeader_;
    // The caller's thread: open() succeeded and no close() or finish() came since.
    bool opened_ = false;
    std::uint64_t generation_ = 0; // the newest open's, from the connection's count
    // The take whose notices the writer and the libpulse thread post: set when its open begins
    // on the server, so that a take still completing never speaks for the next.
    std::atomic<std::uint64_t> liveGeneration_{0};

    std::shared_ptr<PulseServer> server_;
    // [L] The file: the libpulse side's from the open until RECORD starts the writer, then the
    // writer's alone until it has closed it; -1 once closed.
    int fd_ = -1;
    std::optional<PendingOpen> pending_; // [L]
    bool opening_ = false;               // [L] the server's side of an open is under way
    bool awaitingServer_ = false;        // [L] the open waits for the connection
    bool serverOpen_ = false;            // [L] the stream is ready
    bool recordAsked_ = false;           // [L]
    bool endAsked_ = false;              // [L] STOP or close came during the open
    bool endNotice_ = false;             // [L] ... and finished() is to tell when done
    std::uint64_t endPressedUsec_ = 0;   // [L]
    bool takeRunning_ = false;           // [L] the writer runs for the take
    bool resuming_ = false;              // [L] an attempt to go on is under way
    pa_operation* query_ = nullptr;      // [L] the question an action waits for
    Waiting waiting_ = Waiting::Nothing; // [L]
    QString cutShort_;                   // [L] why the take ends before the moment of STOP
    bool sourceFound_ = false;           // [L] the take's source is there again
    std::uint64_t askedUsec_ = 0, wallFrames_ = 0; // [L] STOP asked the server then; frames due
    PulseTimer deadline_, watch_, resumeTimer_, kick_;
    std::atomic<std::uint16_t> blockAlign_{1};
    unsigned char silence_ = 0;
    std::uint64_t limit_ = 0; // bytes of sound per file, whole frames
    core::WavFormat format_;
    // The file being written: its name, its place in the series, and the take's bytes before
    // it. The writer's thread while it runs, the libpulse side's otherwise.
    QString partName_;
    int partNumber_ = 1;
    std::uint64_t partStart_ = 0;
    std::uint64_t partBytes() const { return dataBytes() - partStart_; }

    pa_stream* stream_ = nullptr;
    // The take's stream as asked of the server, and the source it came from: a take that lost
    // its source goes on from that very one.
    pa_sample_spec spec_{};
    pa_channel_map map_{};
    std::string sourceName_;
    QString sourceDescription_;
    // [L] The stream has gone, until the take goes on. STOP ends the waiting.
    bool interrupted_ = false;
    bool stopping_ = false; // [L] STOP has come for this take
    mutable std::mutex interruptionMutex_;
    QString interruption_;
    // Guarded by the mainloop lock.
    bool accepting_ = false;
    int captureChannels_ = 1; // more than one: the source's frames are mixed down to mono here
    bool eightBit_ = false;
    std::uint32_t rate_ = 0;
    std::vector<char> mixed_;
    std::uint64_t capturedBytes_ = 0;      // in the file's format, since RECORD
    std::uint64_t streamBaseBytes_ = 0;    // what the take held when its stream began
    std::uint64_t stopBytes_ = UINT64_MAX; // what the take holds once STOP was pressed
    std::uint64_t startUsec_ = 0, lastSoundUsec_ = 0, pressedUsec_ = 0;
    bool stalled_ = false;
    // The take went on with a new stream, whose first sound has not come yet: the silence before
    // it is measured when it comes.
    bool resumePending_ = false;
    // The level bar's figure: sound measured since the last one told, its peak, the last told.
    size_t levelBytes_ = 0;
    int levelPeak_ = 0;
    int lastLevel_ = -1;

    // Sound on its way from the mainloop thread to the writer thread: a bounded ring.
    std::mutex ringMutex_;
    std::condition_variable ringReady_;
    std::vector<char> ring_;
    size_t ringStart_ = 0, ringUsed_ = 0;
    bool finishing_ = false;
    bool held_ = false;
    // Sound that did not fit in the ring: as much silence follows what the ring holds, so that
    // the take keeps its length. Whole frames.
    std::uint64_t owedSilence_ = 0;
    bool overrunning_ = false; // one dropout lasts until sound fits again
    // Time without sound (the server or the source was away): silence of that length once the
    // writer reaches the place in the ring (counted in bytes ever put) where it belongs.
    std::uint64_t ringIn_ = 0, ringOut_ = 0;
    std::deque<std::pair<std::uint64_t, std::uint64_t>> gaps_;
    // The writer runs (it has not yet closed the file); finished() follows its end; opens not yet
    // over (their file complete and closed, or the open failed).
    bool writerRunning_ = false;
    bool writerNotice_ = false;
    int busy_ = 0;
    std::condition_variable ended_;
    // Started and joined with the connection's lock held, and joined only once it has closed
    // the file: never waited for on the disk.
    std::thread writer_;

    std::atomic<std::uint64_t> written_{0};
    std::atomic<bool> diskFailed_{false};
    std::atomic<bool> failureReported_{false};
    std::atomic<bool> full_{false};
    std::atomic<bool> diskReported_{false};
    std::atomic<std::uint64_t> clipped_{0}, dropouts_{0};

    // Last, so that it is withdrawn first.
    std::unique_ptr<ExitHook> exitHook_;
};

} // namespace platform
