#pragma once
// The recorder on libpulse, for the code and the tests that need the concrete class.
#include "core/WavHeader.h"
#include "platform/SerialWorker.h"
#include "platform/Sound.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <pulse/channelmap.h>
#include <pulse/def.h>
#include <pulse/sample.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct pa_stream;
struct pa_time_event;
struct pa_mainloop_api;
struct timeval;

namespace platform {

class ExitHook;
class PulseContext;

// Records the server's default source into an existing WAV file in the format of its header.
// The sound goes into the file while it is recorded, by a writer thread of its own, and the
// header's sizes follow it at least every quarter second, so that the file is a valid WAV
// whatever happens to the program. A file that loses its name while it is recorded keeps its
// sound in a new file (see keptIn). A take whose server goes away or whose source is removed
// goes on from that source once it is back, with silence for the time between. Whatever may
// wait on the sound server (opening, coming back, STOP) runs on a thread of the device's own, in
// the order asked.
class PulseRecordingDevice final : public RecordingDevice {
  public:
    // `dataLimitBytes` caps each file's data chunk below the largest one a WAV header can
    // describe; past it the take goes on into the next file of its series. The program passes
    // the test knob PHONOQUILLATIX_WAV_LIMIT, if any; tests pass a small one to reach the limit
    // without writing gigabytes.
    // `ringBytes` likewise: 0 keeps the program's ring of several seconds, tests pass a small
    // one to overrun it quickly.
    explicit PulseRecordingDevice(std::uint64_t dataLimitBytes = UINT64_MAX, size_t ringBytes = 0);
    ~PulseRecordingDevice() override;

    void setFileName(const QString& name) override { fileName_ = name; }
    QString fileName() const override { return fileName_; }
    void setFile(OpenFile file, const QByteArray& header) override {
        given_ = std::move(file);
        givenHeader_ = header;
    }
    void open() override;
    void startRecording() override;
    void stop() override;
    void save() override;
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
    // On the device's thread.
    void openServer(int fd, core::WavFormat format, std::uint64_t generation,
                    std::chrono::steady_clock::time_point deadline);
    void failOpen(const QString& cause, std::uint64_t generation);
    void startNow();
    void closeNow();
    // With the lock held: a stream of the take's format from `source` (null: the default one),
    // ready by the deadline, or null with `failure` saying why.
    pa_stream* connectStream(const char* source, pa_stream_flags_t flags,
                             std::chrono::steady_clock::time_point deadline, QString& failure);
    // On the mainloop thread: the stream has gone with its server or its source.
    void interrupted(bool serverUp);
    // On the device's thread: one attempt to go on with the take from its source; another is
    // posted a moment later while the take still waits.
    void resumeTake();
    void setInterruption(const QString& text);
    // Silence of `bytes` after everything the ring holds so far: time the take had no sound for.
    void oweGap(std::uint64_t bytes);
    static void readCallback(pa_stream* s, size_t nbytes, void* self);
    static void streamStateCallback(pa_stream* s, void* self);
    static void overflowCallback(pa_stream* s, void* self);
    void countClipped(const void* data, size_t bytes);
    void measureLevel(const void* data, size_t bytes, bool firstOfTake);
    void lostSound(const QString& cause);
    static void watchCallback(pa_mainloop_api*, pa_time_event* e, const timeval*, void* self);
    void captured(const void* data, size_t bytes);
    void received(const void* data, size_t bytes);
    void writerLoop();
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
    // Keeps the sound up to `pressedUsec` (the monotonic clock of libpulse), then corks.
    void stopStream(std::uint64_t pressedUsec);
    void stopWriter();
    // The last chance when the process ends by exit() during a take, on the exiting thread: the
    // writer is asked to end (it writes the final sizes as it does) and a STOP under way to
    // complete, and waited for a moment. The file and the threads stay their owners'.
    void finishAtExit();

    std::uint64_t requestedLimit_;
    size_t requestedRing_;
    QString fileName_;
    OpenFile given_;
    QByteArray givenHeader_;
    // Made by open() on the caller's thread, dropped on the device's thread once the file is
    // complete.
    std::mutex exitHookMutex_;
    std::unique_ptr<ExitHook> exitHook_;
    void dropExitHook();
    // The caller's thread: open() succeeded and no close() or finish() came since.
    bool opened_ = false;
    std::uint64_t generation_ = 0; // counts the opens
    std::atomic<std::uint64_t> liveGeneration_{0};
    // The device's thread.
    int fd_ = -1;
    bool serverOpen_ = false;
    std::atomic<std::uint16_t> blockAlign_{1};
    unsigned char silence_ = 0;
    std::uint64_t limit_ = 0; // bytes of sound per file, whole frames
    core::WavFormat format_;
    // The file being written: its name, its place in the series, and the take's bytes before
    // it. The writer's thread while it runs, the device's thread otherwise.
    QString partName_;
    int partNumber_ = 1;
    std::uint64_t partStart_ = 0;
    std::uint64_t partBytes() const { return dataBytes() - partStart_; }

    std::unique_ptr<PulseContext> pulse_;
    pa_stream* stream_ = nullptr;
    // The take's stream as asked of the server, and the source it came from: a take that lost
    // its source goes on from that very one.
    pa_sample_spec spec_{};
    pa_channel_map map_{};
    std::string sourceName_;
    QString sourceDescription_;
    // The mainloop sets it when the stream has gone; the device's thread clears it once the take
    // goes on. STOP ends the waiting.
    std::atomic<bool> interrupted_{false};
    std::atomic<bool> resumeScheduled_{false};
    bool stopping_ = false; // the device's thread: STOP has come for this take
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
    std::uint64_t startUsec_ = 0, lastSoundUsec_ = 0, stopDeadlineUsec_ = 0;
    bool stalled_ = false;
    // The take went on with a new stream, whose first sound has not come yet: the silence before
    // it is measured when it comes.
    bool resumePending_ = false;
    pa_time_event* watch_ = nullptr;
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
    // The writer has ended and written the final sizes; a STOP's completion is under way.
    bool writerRunning_ = false;
    bool completing_ = false;
    std::condition_variable ended_;
    // Started and joined on the device's thread only.
    std::thread writer_;

    std::atomic<std::uint64_t> written_{0};
    std::atomic<bool> diskFailed_{false};
    std::atomic<bool> failureReported_{false};
    std::atomic<bool> full_{false};
    std::atomic<bool> diskReported_{false};
    std::atomic<std::uint64_t> clipped_{0}, dropouts_{0};

    // Last, so that it ends first: its jobs use everything above.
    SerialWorker worker_{"pqx-rec-device"};
};

} // namespace platform
