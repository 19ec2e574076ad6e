#include "platform/pulse/PulseRecordingDevice.h"

#include "core/TakeSeries.h"
#include "core/WavHeader.h"
#include "platform/Endings.h"
#include "platform/Errors.h"
#include "platform/Logging.h"
#include "platform/posix/UniqueFd.h"
#include "platform/pulse/PulseCapture.h"
#include "platform/pulse/PulseContext.h"
#include "platform/pulse/PulseDevices.h"
#include "platform/pulse/SoundLibraries.h"

#include <QFile>
#include <QMetaObject>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <pulse/timeval.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const QString NotAValidWavFile = QStringLiteral("The file is not a valid WAV file.");

// The writer writes in blocks of this size, or what has come after this long, whichever is
// first, and the header's sizes after each: few large writes suit slow cards and sticks, and a
// writer that wakes twice a second costs little. A recorder killed outright leaves a file that
// holds its sound up to about half a second before.
constexpr size_t BlockBytes = 256 * 1024;
constexpr auto BlockInterval = 500ms;
// A small ring (a test's) wakes the writer when half full, long before it overflows.
size_t blockBytes(size_t ringBytes) {
    return std::min(BlockBytes, ringBytes / 2);
}
// How often the sound is forced to the disk itself: a power cut costs at most the last second
// (and the fragment the server still held).
constexpr auto SyncInterval = 1s;
// The sound arrives in pieces of this length, much longer than the meter's 93 ms buffers: a take
// wakes the mainloop four times a second, and a server that sends each piece in several
// packets costs little more. Longer pieces save little more and make STOP wait longer: it
// waits up to one piece more, off the window's thread, and still ends the take at the moment
// it was pressed.
constexpr pa_usec_t FragmentUsec = 250 * PA_USEC_PER_MSEC;
// STOP waits for the sound captured before it, as long as the server takes to hand it over:
// some servers hand capture over in whole fragments only, and corking drops the unfinished one,
// and a loaded machine delivers them late. Only a server that has stalled takes longer than
// this; the take then ends without that sound, and says so.
constexpr pa_usec_t StopWaitUsec = 5 * PA_USEC_PER_SEC;
// A take whose server or source has gone tries to go on this often, each try waiting this long
// at most for a server that accepts the connection and does not answer.
constexpr pa_usec_t ResumeEveryUsec = 250 * PA_USEC_PER_MSEC;
constexpr pa_usec_t ResumeAnswerUsec = PA_USEC_PER_SEC;
// At exit, how long the exiting thread waits for the writer and for a STOP under way.
constexpr auto ExitWait = 2s;
// A take that receives nothing for this long says so.
constexpr pa_usec_t StallUsec = 2 * PA_USEC_PER_SEC;
constexpr pa_usec_t WatchUsec = 250 * PA_USEC_PER_MSEC;
const QString StallText =
    QStringLiteral("no sound has arrived from the recording source for 2 seconds");
// The level bar shows the peak of this much of the newest sound, as the meter's buffers do.
constexpr pa_usec_t LevelUsec = 93 * PA_USEC_PER_MSEC;
// The ring holds this much sound while the disk is slow, and no more: memory stays constant.
constexpr int RingSeconds = 8;

} // namespace

PulseRecordingDevice::PulseRecordingDevice(std::uint64_t dataLimitBytes, size_t ringBytes,
                                           std::shared_ptr<PulseServer> server)
    : requestedLimit_(dataLimitBytes), requestedRing_(ringBytes),
      server_(server ? std::move(server) : PulseServer::shared()),
      deadline_(*server_, [this] { deadlinePassed(); }), watch_(*server_, [this] { watchFired(); }),
      resumeTimer_(*server_, [this] { tryResume(); }), kick_(*server_, [this] {
          if (pending_ && fd_ < 0)
              beginOpen(*std::exchange(pending_, std::nullopt));
      }) {
    // Without waiting for the connection's start (see PulseServer).
    server_->join(this, this);
    // Registered now, before the window registers its note's, so that at exit the file's final
    // sizes are written before the note goes.
    exitHook_ = std::make_unique<ExitHook>([this] { finishAtExit(); });
}

PulseRecordingDevice::~PulseRecordingDevice() {
    close();
    exitHook_.reset();
    std::lock_guard lock(*server_);
    server_->cancel(this);
    server_->removeClient(this);
    dropOperation(query_);
    releaseStream(stream_);
    for (PulseTimer* t : {&deadline_, &watch_, &resumeTimer_, &kick_})
        t->free();
    // The writer has closed the file: it ends without waiting on anything.
    if (writer_.joinable())
        writer_.join();
}

void PulseRecordingDevice::open() {
    if (isOpen())
        close();
    const QByteArray name = QFile::encodeName(fileName_);
    UniqueFd file(
        given_ ? given_.release()
               : ::open(name.constData(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    const int fd = file.fd;
    if (fd < 0)
        throw DeviceError(ErrnoText(errno));

    // A header given with the file is the take's format: the file itself, whatever it holds, is
    // not touched until the take can start.
    const QByteArray given = std::exchange(givenHeader_, {});
    struct stat st {};
    unsigned char header[core::WavHeaderSize];
    if (given.size() == qsizetype(sizeof header))
        std::memcpy(header, given.constData(), sizeof header);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (given.size() != qsizetype(sizeof header) &&
         ::pread(fd, header, sizeof header, 0) != ssize_t(sizeof header)))
        throw DeviceError(NotAValidWavFile);
    const std::optional<core::WavFormat> format = core::ParseWavHeader(header);
    if (!format)
        throw DeviceError(NotAValidWavFile);
    if (!core::IsRecordableWavFormat(*format)) {
        throw DeviceError(QStringLiteral("The WAV file's format cannot be recorded: only PCM, "
                                         "1 or 2 channels, 8 or 16 bits."));
    }
    // Other programs that honour locks see the file as in use while it is recorded.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        qCInfo(lcRecording, "The take's file is not locked: %s", qPrintable(ErrnoText(errno)));

    // The server may take its time, or never answer: one deadline for the whole open, and
    // nobody waits for it here.
    opened_ = true;
    generation_ = server_->newGeneration();
    {
        std::lock_guard ringLock(ringMutex_);
        ++busy_;
    }
    // The rest on the libpulse thread: the caller does not wait for its lock.
    server_->post(this, [this, next = PendingOpen{file.release(), *format, generation_}] {
        // A take stopped a moment ago may still be completing its file: this one begins after.
        if (fd_ >= 0) {
            pending_ = next;
        } else {
            beginOpen(next);
        }
    });
}

void PulseRecordingDevice::beginOpen(const PendingOpen& open) {
    fd_ = open.fd;
    liveGeneration_ = open.generation;
    const core::WavFormat& format = open.format;
    format_ = format;
    blockAlign_ = format.blockAlign();
    silence_ = format.bitsPerSample == 8 ? 0x80 : 0x00;
    eightBit_ = format.bitsPerSample == 8;
    rate_ = format.sampleRate;
    limit_ = std::min<std::uint64_t>(core::MaxWavDataBytes(blockAlign_),
                                     requestedLimit_ / blockAlign_ * blockAlign_);
    // Less than a frame per file would make files without end.
    if (limit_ == 0)
        limit_ = core::MaxWavDataBytes(blockAlign_);
    spec_ = pa_sample_spec{};
    spec_.format = format.bitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    spec_.rate = format.sampleRate;
    spec_.channels = std::uint8_t(format.channels);
    pulse().channel_map_init_extend(&map_, spec_.channels, PA_CHANNEL_MAP_DEFAULT);
    captureChannels_ = 1;
    serverOpen_ = false;
    recordAsked_ = open.record;
    endAsked_ = false;
    stopping_ = false;
    interrupted_ = false;
    opening_ = true;
    awaitingServer_ = false;
    waiting_ = Waiting::Open;
    deadline_.startIn(pa_usec_t(PulseAnswerTimeoutMs) * PA_USEC_PER_MSEC);
    if (!server_->running()) {
        failOpen(SoundServerNotRunning);
        return;
    }
    // A connection being made, or made again a moment from now (the server has just
    // restarted), is waited for until the deadline: serverReady() goes on.
    if (server_->reach() == PulseServer::Reach::Ready) {
        askSourceMap();
    } else {
        awaitingServer_ = true;
    }
}

void PulseRecordingDevice::serverReady() {
    if (opening_ && awaitingServer_) {
        awaitingServer_ = false;
        askSourceMap();
    }
    // A take waiting for its server tries at once rather than at its next turn.
    if (interrupted_ && !resuming_ && !stopping_ && takeRunning_)
        resumeTimer_.startIn(0);
}

void PulseRecordingDevice::serverLost() {
    // The open waits for the next connection, until its deadline.
    if (opening_) {
        dropOperation(query_);
        releaseStream(stream_);
        awaitingServer_ = true;
    }
}

// A mono take is mixed down here from the source's own channels, so that its level does not
// depend on the server's mixing rules.
void PulseRecordingDevice::askSourceMap() {
    if (spec_.channels != 1) {
        openStream();
        return;
    }
    query_ = pulse().context_get_source_info_by_name(
        server_->context(), "@DEFAULT_SOURCE@",
        [](pa_context*, const pa_source_info* i, int eol, void* self) {
            auto* d = static_cast<PulseRecordingDevice*>(self);
            if (eol == 0 && i) {
                if (pulse().channel_map_valid(&i->channel_map) && i->channel_map.channels > 1) {
                    d->map_ = i->channel_map;
                    d->spec_.channels = i->channel_map.channels;
                }
                return;
            }
            pulse().operation_unref(std::exchange(d->query_, nullptr));
            d->openStream();
        },
        this);
    if (!query_)
        openStream();
}

void PulseRecordingDevice::openStream() {
    QString failure;
    // A source that goes away is waited for rather than replaced by whatever other source the
    // server would pick.
    stream_ = connectStream(
        nullptr,
        pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE),
        failure);
    if (!stream_)
        failOpen(failure);
}

void PulseRecordingDevice::askDescription() {
    const char* source = pulse().stream_get_device_name(stream_);
    sourceName_ = source ? source : "";
    sourceDescription_ = QString::fromStdString(sourceName_);
    if (!source) {
        openDone();
        return;
    }
    query_ = pulse().context_get_source_info_by_name(
        server_->context(), source,
        [](pa_context*, const pa_source_info* i, int eol, void* self) {
            auto* d = static_cast<PulseRecordingDevice*>(self);
            if (eol == 0 && i) {
                if (i->description && *i->description)
                    d->sourceDescription_ = QString::fromUtf8(i->description);
                return;
            }
            pulse().operation_unref(std::exchange(d->query_, nullptr));
            d->openDone();
        },
        this);
    if (!query_)
        openDone();
}

void PulseRecordingDevice::openDone() {
    opening_ = false;
    waiting_ = Waiting::Nothing;
    deadline_.stop();
    serverOpen_ = true;
    captureChannels_ = spec_.channels == format_.channels ? 1 : spec_.channels;
    QMetaObject::invokeMethod(
        this,
        [this, generation = liveGeneration_.load()] {
            if (generation == generation_)
                emit opened();
        },
        Qt::QueuedConnection);
    if (recordAsked_)
        startTake();
    if (endAsked_) {
        if (takeRunning_) {
            beginStop(endPressedUsec_, endNotice_);
        } else {
            endWithoutTake(endNotice_);
        }
    }
}

pa_stream* PulseRecordingDevice::connectStream(const char* source, pa_stream_flags_t flags,
                                               QString& failure) {
    pa_stream* stream = pulse().stream_new(server_->context(), "Recording", &spec_, &map_);
    const auto error = [this] {
        return QStringLiteral("The recording source cannot be opened: ") +
               QString::fromUtf8(pulse().strerror(pulse().context_errno(server_->context())));
    };
    if (!stream) {
        failure = error();
        return nullptr;
    }
    pulse().stream_set_state_callback(stream, &PulseRecordingDevice::streamStateCallback, this);
    pulse().stream_set_read_callback(stream, &PulseRecordingDevice::readCallback, this);
    pulse().stream_set_overflow_callback(stream, &PulseRecordingDevice::overflowCallback, this);
    pa_buffer_attr attr;
    attr.maxlength = std::uint32_t(-1);
    attr.fragsize = std::uint32_t(pulse().usec_to_bytes(FragmentUsec, &spec_));
    attr.tlength = attr.prebuf = attr.minreq = std::uint32_t(-1);
    if (pulse().stream_connect_record(stream, source, &attr, flags) != 0) {
        failure = error();
        releaseStream(stream);
    }
    return stream;
}

void PulseRecordingDevice::deadlinePassed() {
    const Waiting was = std::exchange(waiting_, Waiting::Nothing);
    switch (was) {
    case Waiting::Nothing:
        break;
    case Waiting::Open:
        failOpen(server_->reach() == PulseServer::Reach::Absent ? SoundServerNotRunning
                                                                : SoundServerNotAnswering);
        break;
    case Waiting::Resume:
        resumeFailed();
        break;
    case Waiting::StopTiming:
        // The server does not say: keep what has come.
        dropOperation(query_);
        cutShort_ = QStringLiteral("the sound server did not answer at STOP within %1 s; the "
                                   "recording keeps the sound that had come")
                        .arg(StopWaitUsec / PA_USEC_PER_SEC);
        stopWaitEnded();
        break;
    case Waiting::StopSound:
        cutShort_ = QStringLiteral("the sound server did not hand over the sound up to STOP "
                                   "within %1 s; the recording ends without the last %2 s")
                        .arg(StopWaitUsec / PA_USEC_PER_SEC)
                        .arg(double(stopBytes_ - capturedBytes_) / (double(rate_) * blockAlign_), 0,
                             'f', 2);
        stopWaitEnded();
        break;
    }
}

void PulseRecordingDevice::failOpen(const QString& cause) {
    const bool notice = endAsked_ && endNotice_;
    opening_ = false;
    awaitingServer_ = false;
    waiting_ = Waiting::Nothing;
    deadline_.stop();
    dropOperation(query_);
    releaseStream(stream_);
    // A failure of an open that a later one has replaced concerns nobody.
    QMetaObject::invokeMethod(
        this,
        [this, cause, generation = liveGeneration_.load()] {
            if (generation != generation_)
                return;
            opened_ = false;
            emit openFailed(cause);
        },
        Qt::QueuedConnection);
    endWithoutTake(notice);
}

void PulseRecordingDevice::endWithoutTake(bool notice) {
    releaseStream(stream_);
    watch_.stop();
    serverOpen_ = false;
    recordAsked_ = endAsked_ = false;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    {
        std::lock_guard ringLock(ringMutex_);
        ring_ = {};
        --busy_;
    }
    ended_.notify_all();
    if (notice) {
        QMetaObject::invokeMethod(
            this, [this] { emit finished(); }, Qt::QueuedConnection);
    }
    if (pending_)
        kick_.startIn(0);
}

void PulseRecordingDevice::finishAtExit() {
    // The server may still deliver, but nothing more reaches the file once the writer has
    // ended. The writer is never joined here and the file never touched: the writer completes
    // it, whether a STOP under way has told it to yet or not.
    std::unique_lock ringLock(ringMutex_);
    finishing_ = true;
    ringReady_.notify_one();
    ended_.wait_for(ringLock, ExitWait, [this] { return !writerRunning_; });
}

void PulseRecordingDevice::startRecording() {
    if (!isOpen())
        return;
    server_->post(this, [this] {
        // The take starts once the server's side is open.
        if (pending_) {
            pending_->record = true;
            return;
        }
        if (opening_) {
            recordAsked_ = true;
            return;
        }
        if (serverOpen_)
            startTake();
    });
}

void PulseRecordingDevice::startTake() {
    if (!serverOpen_ || takeRunning_ || stopping_)
        return;
    if (writer_.joinable())
        writer_.join(); // the writer of an earlier take, which has closed its file and ended
    diskReported_ = false;
    written_ = 0;
    partStart_ = 0;
    partNumber_ = 1;
    partName_ = fileName_;
    diskFailed_ = false;
    full_ = false;
    failureReported_ = false;
    {
        std::lock_guard ringLock(ringMutex_);
        // Made here, where the take starts (on the libpulse thread, as a rule), rather than on
        // the caller's thread. Whole frames, so that what does not fit is whole frames too.
        const size_t ring =
            requestedRing_ > 0
                ? requestedRing_
                : std::max<size_t>(size_t(format_.sampleRate) * blockAlign_ * RingSeconds,
                                   64 * 1024);
        ring_.assign(std::max<size_t>(ring / blockAlign_ * blockAlign_, blockAlign_), 0);
        ringStart_ = ringUsed_ = 0;
        finishing_ = false;
        owedSilence_ = 0;
        overrunning_ = false;
        ringIn_ = ringOut_ = 0;
        gaps_.clear();
        writerRunning_ = true;
        writerNotice_ = false;
    }
    clipped_ = 0;
    dropouts_ = 0;
    interrupted_ = false;
    setInterruption({});
    takeRunning_ = true;
    // The writer empties the file and writes its header before any sound: only now that the
    // take can start.
    writer_ = std::thread([this] { writerLoop(); });
    accepting_ = true;
    stalled_ = false;
    capturedBytes_ = 0;
    streamBaseBytes_ = 0;
    resumePending_ = false;
    stopBytes_ = UINT64_MAX;
    const PulseOperation sent(pulse().stream_cork(stream_, 0, nullptr, nullptr));
    startUsec_ = lastSoundUsec_ = pulse().rtclock_now();
    watch_.startIn(WatchUsec);
}

// On the mainloop thread, a few times a second while the take runs: a take that receives nothing
// says so once, and goes on as soon as sound comes back.
void PulseRecordingDevice::watchFired() {
    const pa_usec_t now = pulse().rtclock_now();
    if (accepting_ && !stalled_ && now - lastSoundUsec_ >= StallUsec) {
        stalled_ = true;
        QMetaObject::invokeMethod(
            this, [this] { emit recordingStalled(StallText); }, Qt::QueuedConnection);
    }
    // While sound flows the watch sleeps until the stall deadline after the last sound, rather
    // than waking the mainloop a few times a second to find that nothing is wrong.
    pa_usec_t next = now + WatchUsec;
    if (accepting_ && !stalled_)
        next = std::max(next, lastSoundUsec_ + StallUsec);
    watch_.startIn(next - now);
}

void PulseRecordingDevice::readCallback(pa_stream* s, size_t, void* self) {
    auto* d = static_cast<PulseRecordingDevice*>(self);
    while (pulse().stream_readable_size(s) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pulse().stream_peek(s, &data, &bytes) < 0 || bytes == 0)
            break;
        if (d->accepting_)
            d->captured(data, bytes);
        pulse().stream_drop(s);
    }
    // The sound up to STOP is all in. Not from inside captured(): the stream goes with it.
    if (d->waiting_ == Waiting::StopSound && !d->accepting_)
        d->stopWaitEnded();
}

// On the mainloop thread: the server's frames become the file's, up to the moment of STOP.
void PulseRecordingDevice::captured(const void* data, size_t bytes) {
    const pa_usec_t now = pulse().rtclock_now();
    // The time a stalled source delivered nothing holds no sound in the file; STOP must not
    // wait for it.
    if (stalled_ && !resumePending_)
        startUsec_ += now - lastSoundUsec_ - FragmentUsec;
    lastSoundUsec_ = now;
    stalled_ = false;
    if (captureChannels_ > 1) {
        const size_t frames = bytes / (size_t(captureChannels_) * blockAlign_);
        bytes = frames * blockAlign_;
        if (data) {
            mixed_.resize(bytes);
            downmixToMono(data, mixed_.data(), frames, captureChannels_, eightBit_);
            data = mixed_.data();
        }
    }
    if (resumePending_) {
        // The first sound since the take went on ends about now: the time before it, since the
        // sound stopped, is silence, so that the take stays as long as the clock.
        resumePending_ = false;
        const std::uint64_t due =
            (now - std::min(now, startUsec_)) * rate_ / PA_USEC_PER_SEC * blockAlign_;
        const std::uint64_t before = due > bytes ? due - bytes : 0;
        const std::uint64_t gap =
            before > capturedBytes_ ? (before - capturedBytes_) / blockAlign_ * blockAlign_ : 0;
        oweGap(gap);
        capturedBytes_ += gap;
        streamBaseBytes_ = capturedBytes_;
        ++dropouts_;
        lostSound(QStringLiteral("no sound for %1 s; silence stands in for it")
                      .arg(double(gap) / (double(rate_) * blockAlign_), 0, 'f', 1));
    }
    bool last = false;
    if (stopBytes_ != UINT64_MAX && capturedBytes_ + bytes >= stopBytes_) {
        // stopBytes_ is never below capturedBytes_: STOP sets it so.
        bytes = size_t(stopBytes_ - capturedBytes_);
        last = true;
    }
    const bool firstOfTake = capturedBytes_ == 0;
    capturedBytes_ += bytes;
    if (data) {
        countClipped(data, bytes);
        measureLevel(data, bytes, firstOfTake);
    } else if (bytes > 0) {
        // A hole the server left in the capture: its length is known, and received() puts
        // silence in its place.
        ++dropouts_;
        lostSound(QStringLiteral("the sound server left a gap; silence stands in for it"));
    }
    if (bytes > 0)
        received(data, bytes);
    if (last)
        accepting_ = false;
}

// On the mainloop thread: one pass over what is copied anyway, in the file's format.
void PulseRecordingDevice::countClipped(const void* data, size_t bytes) {
    if (const std::uint64_t n = countFullScale(data, bytes, eightBit_))
        clipped_ += n;
}

// On the mainloop thread: the take's own sound drives the level bar while it records, so that
// the bar never shows another source than the one in the file, and no second capture runs. The
// peak of the newest LevelUsec of each piece is told, or of several pieces together where the
// server sends shorter ones.
void PulseRecordingDevice::measureLevel(const void* data, size_t bytes, bool firstOfTake) {
    if (firstOfTake) {
        levelBytes_ = 0;
        levelPeak_ = 0;
        lastLevel_ = -1;
    }
    const size_t window =
        std::max<size_t>(size_t(std::uint64_t(rate_) * LevelUsec / PA_USEC_PER_SEC), 1) *
        blockAlign_;
    if (bytes >= window) {
        levelPeak_ =
            peakMagnitude(static_cast<const char*>(data) + bytes - window, window, eightBit_);
        levelBytes_ = window;
    } else {
        levelPeak_ = std::max(levelPeak_, peakMagnitude(data, bytes, eightBit_));
        levelBytes_ += bytes;
    }
    if (levelBytes_ < window)
        return;
    const int peak = levelPeak_;
    levelBytes_ = 0;
    levelPeak_ = 0;
    if (peak == std::exchange(lastLevel_, peak))
        return; // the bar shows it already
    QMetaObject::invokeMethod(
        this, [this, peak] { emit levelMeasured(peak); }, Qt::QueuedConnection);
}

// On the mainloop thread: the server had more sound than the stream could hold and dropped
// some. It does not say how much, so no silence can stand in for it. libpulse promises this
// notice for playback streams only; a server that sends it for a record stream is heard, and
// one that drops captured sound without a word cannot be.
void PulseRecordingDevice::overflowCallback(pa_stream*, void* self) {
    auto* d = static_cast<PulseRecordingDevice*>(self);
    if (!d->accepting_)
        return;
    ++d->dropouts_;
    d->lostSound(QStringLiteral("the sound server dropped some sound"));
}

void PulseRecordingDevice::lostSound(const QString& cause) {
    QMetaObject::invokeMethod(
        this, [this, cause] { emit soundLost(cause); }, Qt::QueuedConnection);
}

void PulseRecordingDevice::holdWriter(bool held) {
    {
        std::lock_guard ringLock(ringMutex_);
        held_ = held;
    }
    ringReady_.notify_one();
}

void PulseRecordingDevice::streamStateCallback(pa_stream* s, void* self) {
    auto* d = static_cast<PulseRecordingDevice*>(self);
    const pa_stream_state_t state = pulse().stream_get_state(s);
    if (state == PA_STREAM_READY) {
        if (d->opening_) {
            d->askDescription();
        } else if (d->resuming_) {
            d->resumed();
        }
        return;
    }
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED)
        return;
    if (d->opening_) {
        d->failOpen(QStringLiteral("The recording source cannot be opened: ") +
                    QString::fromUtf8(
                        pulse().strerror(pulse().context_errno(pulse().stream_get_context(s)))));
        return;
    }
    if (d->resuming_) {
        d->resumeFailed();
        return;
    }
    const bool stopWaits = d->waiting_ == Waiting::StopTiming || d->waiting_ == Waiting::StopSound;
    if (d->accepting_) {
        d->interrupted(
            PA_CONTEXT_IS_GOOD(pulse().context_get_state(pulse().stream_get_context(s))));
    }
    // The stream went while STOP waited for it: no answer and no sound are coming.
    if (stopWaits)
        d->stopWaitEnded();
}

void PulseRecordingDevice::interrupted(bool serverUp) {
    accepting_ = false;
    interrupted_ = true;
    setInterruption(serverUp ? QStringLiteral("waiting for ") + sourceDescription_
                             : QStringLiteral("no sound server"));
    const QString cause =
        serverUp ? QStringLiteral("The recording source %1 was removed; the take goes on once it "
                                  "is back.")
                       .arg(sourceDescription_)
                 : QStringLiteral("The sound server has gone away; the take goes on once it is "
                                  "back.");
    QMetaObject::invokeMethod(
        this,
        [this, cause, generation = liveGeneration_.load()] {
            if (generation == generation_)
                emit recordingInterrupted(cause);
        },
        Qt::QueuedConnection);
    if (!stopping_)
        resumeTimer_.startIn(0);
}

void PulseRecordingDevice::setInterruption(const QString& text) {
    std::lock_guard lock(interruptionMutex_);
    interruption_ = text;
}

void PulseRecordingDevice::tryResume() {
    if (!interrupted_ || stopping_ || resuming_ || !takeRunning_)
        return;
    // What is left of the stream goes.
    releaseStream(stream_);
    watch_.stop();
    if (!server_->running() || server_->reach() != PulseServer::Reach::Ready) {
        resumeTimer_.startIn(ResumeEveryUsec); // not back yet
        return;
    }
    resuming_ = true;
    waiting_ = Waiting::Resume;
    deadline_.startIn(ResumeAnswerUsec);
    sourceFound_ = false;
    query_ = pulse().context_get_source_info_by_name(
        server_->context(), sourceName_.empty() ? "@DEFAULT_SOURCE@" : sourceName_.c_str(),
        [](pa_context*, const pa_source_info* i, int eol, void* self) {
            auto* d = static_cast<PulseRecordingDevice*>(self);
            if (eol == 0 && i) {
                d->sourceFound_ = true;
                return;
            }
            pulse().operation_unref(std::exchange(d->query_, nullptr));
            if (!d->sourceFound_) {
                d->resumeFailed();
                return;
            }
            QString failure;
            d->stream_ = d->connectStream(
                d->sourceName_.empty() ? nullptr : d->sourceName_.c_str(),
                pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE), failure);
            if (!d->stream_)
                d->resumeFailed();
        },
        this);
    if (!query_)
        resumeFailed();
}

void PulseRecordingDevice::resumeFailed() {
    resuming_ = false;
    if (waiting_ == Waiting::Resume)
        waiting_ = Waiting::Nothing;
    deadline_.stop();
    dropOperation(query_);
    releaseStream(stream_);
    // STOP, if it comes meanwhile, ends the tries.
    if (!stopping_)
        resumeTimer_.startIn(ResumeEveryUsec);
}

void PulseRecordingDevice::resumed() {
    resuming_ = false;
    waiting_ = Waiting::Nothing;
    deadline_.stop();
    // The time without sound becomes silence once the new stream's first sound comes: a server
    // that has just started may take a while to deliver any.
    const pa_usec_t now = pulse().rtclock_now();
    lastSoundUsec_ = now;
    stalled_ = false;
    resumePending_ = true;
    accepting_ = true;
    interrupted_ = false;
    watch_.startIn(WatchUsec);
    setInterruption({});
}

void PulseRecordingDevice::oweGap(std::uint64_t bytes) {
    if (bytes == 0)
        return;
    {
        std::lock_guard ringLock(ringMutex_);
        if (full_ || diskFailed_)
            return;
        if (!gaps_.empty() && gaps_.back().first == ringIn_) {
            gaps_.back().second += bytes;
        } else {
            gaps_.emplace_back(ringIn_, bytes);
        }
    }
    ringReady_.notify_one();
}

// On the mainloop thread: only a copy into the ring, never a wait on the disk.
void PulseRecordingDevice::received(const void* data, size_t bytes) {
    bool dropout = false, wake = false;
    {
        std::lock_guard ringLock(ringMutex_);
        // A writer that has ended (the process is exiting) takes nothing more.
        if (full_ || diskFailed_ || ring_.empty() || !writerRunning_)
            return;
        const size_t capacity = ring_.size();
        const size_t before = ringUsed_;
        // Appends `length` bytes of `from`, or of silence without it.
        const auto put = [&](const void* from, size_t length) {
            size_t end = (ringStart_ + ringUsed_) % capacity;
            size_t done = 0;
            while (done < length) {
                const size_t n = std::min(length - done, capacity - end);
                if (from) {
                    std::memcpy(ring_.data() + end, static_cast<const char*>(from) + done, n);
                } else { // a hole, or sound lost earlier: silence keeps the timing
                    std::memset(ring_.data() + end, silence_, n);
                }
                done += n;
                end = (end + n) % capacity;
            }
            ringUsed_ += length;
            ringIn_ += length;
        };
        // Silence for sound lost earlier goes first, where that sound belonged; new sound only
        // once it is all in.
        const size_t owed = size_t(std::min<std::uint64_t>(owedSilence_, capacity - ringUsed_));
        put(nullptr, owed);
        owedSilence_ -= owed;
        const size_t take = owedSilence_ > 0 ? 0 : std::min(bytes, capacity - ringUsed_);
        put(data, take);
        if (take < bytes) {
            owedSilence_ += bytes - take;
            dropout = !overrunning_;
            overrunning_ = true;
        } else {
            overrunning_ = false;
        }
        // The writer wakes for a whole block only; it comes by itself for the rest.
        const size_t block = blockBytes(capacity);
        wake = ringUsed_ >= block && before < block;
    }
    if (wake)
        ringReady_.notify_one();
    if (dropout) {
        ++dropouts_;
        lostSound(QStringLiteral("the disk could not keep up; silence stands in for the lost "
                                 "sound"));
    }
}

void PulseRecordingDevice::writerLoop() {
    // Thread names are limited to 15 characters on Linux.
    ::pthread_setname_np(::pthread_self(), "pqx-rec-writer");
    // Only now that the take can start is the file emptied: the sound follows the header
    // directly, whatever the file held before.
    const QByteArray header = core::WavHeaderBytes(format_.channels, format_.bitsPerSample,
                                                   std::int32_t(format_.sampleRate));
    errno = 0;
    if (::ftruncate(fd_, 0) != 0 ||
        ::pwrite(fd_, header.constData(), size_t(header.size()), 0) != ssize_t(header.size())) {
        diskFailure(errno ? errno : ENOSPC);
    } else {
        writeSizes();
    }
    std::vector<char> chunk(BlockBytes);
    auto lastBlock = Clock::now(), lastSync = lastBlock;
    std::uint64_t sizesWritten = 0;
    for (;;) {
        size_t n = 0;
        {
            std::unique_lock ringLock(ringMutex_);
            // Silence owed with nothing before it in the ring is written at once: the take
            // catches up with the clock.
            // The sync's moment wakes the writer too, so that it is never late.
            // So is a gap in the sound once everything before it is written.
            const auto gapDue = [this] {
                return !gaps_.empty() && gaps_.front().first == ringOut_;
            };
            ringReady_.wait_until(
                ringLock, std::min(lastBlock + BlockInterval, lastSync + SyncInterval), [&] {
                    return finishing_ || (!held_ && (ringUsed_ >= blockBytes(ring_.size()) ||
                                                     (ringUsed_ == 0 && owedSilence_) || gapDue()));
                });
            if (ringUsed_ == 0 && owedSilence_ == 0 && gaps_.empty() && finishing_)
                break;
            const size_t capacity = ring_.size();
            if (held_ && !finishing_) {
                n = 0;
            } else if (gapDue()) {
                n = size_t(std::min<std::uint64_t>(gaps_.front().second, chunk.size()));
                std::memset(chunk.data(), silence_, n);
                if ((gaps_.front().second -= n) == 0)
                    gaps_.pop_front();
            } else if (ringUsed_ > 0) {
                n = std::min(ringUsed_, chunk.size());
                if (!gaps_.empty())
                    n = size_t(std::min<std::uint64_t>(n, gaps_.front().first - ringOut_));
                const size_t first = std::min(n, capacity - ringStart_);
                std::memcpy(chunk.data(), ring_.data() + ringStart_, first);
                std::memcpy(chunk.data() + first, ring_.data(), n - first);
                ringStart_ = (ringStart_ + n) % capacity;
                ringUsed_ -= n;
                ringOut_ += n;
            } else {
                n = size_t(std::min<std::uint64_t>(owedSilence_, chunk.size()));
                std::memset(chunk.data(), silence_, n);
                owedSilence_ -= n;
            }
        }
        // One moment for every cadence, so that the block's and the sync's fall together.
        const auto now = Clock::now();
        lastBlock = now;
        // A file that is full gives way to the next only when there is sound for it, so a take
        // that ends right at the limit leaves no empty file behind. The limit is whole frames,
        // so the seam falls between two frames wherever the block ends.
        for (size_t done = 0; done < n && !diskFailed_ && !full_;) {
            if (written_ - partStart_ >= limit_ && !nextPart())
                break;
            const size_t m =
                size_t(std::min<std::uint64_t>(n - done, limit_ - (written_ - partStart_)));
            if (!writeAll(chunk.data() + done, m))
                break;
            done += m;
        }
        if (sizesWritten != written_ && !diskFailed_) {
            sizesWritten = written_;
            writeSizes();
        }
        if (now - lastSync >= SyncInterval && !diskFailed_) {
            if (::fdatasync(fd_) != 0)
                qCInfo(lcRecording, "Syncing the take: %s", qPrintable(ErrnoText(errno)));
            lastSync = now;
        }
        // Each time it wakes, twice a second, the writer makes sure the file can still be
        // reached under its name.
        keepReachable();
    }
    completeFile();
}

void PulseRecordingDevice::completeFile() {
    // The take's end, by STOP or by exit(): a file that lost its name keeps its sound in a new
    // one now, in the spare folder if its own is gone. The sizes describe what the file holds.
    if (!diskFailed_) {
        keepReachable(true);
        writeSizes();
    }
    if (::fdatasync(fd_) != 0 && !diskFailed_)
        qCInfo(lcRecording, "Syncing the take: %s", qPrintable(ErrnoText(errno)));
    ::close(fd_);
    bool notice = false;
    {
        std::lock_guard ringLock(ringMutex_);
        notice = writerNotice_;
        ring_ = {};
    }
    if (notice) {
        QMetaObject::invokeMethod(
            this, [this] { emit finished(); }, Qt::QueuedConnection);
    }
    {
        // The descriptor is closed: an open waiting for it may begin.
        std::lock_guard lock(*server_);
        fd_ = -1;
        takeRunning_ = false;
        if (pending_)
            kick_.startIn(0);
    }
    {
        std::lock_guard ringLock(ringMutex_);
        writerRunning_ = false;
        --busy_;
    }
    ended_.notify_all();
}

void PulseRecordingDevice::keepReachable(bool last) {
    const QByteArray name = QFile::encodeName(partName_);
    struct stat held {
    }, named{};
    if (::fstat(fd_, &held) != 0)
        return;
    if (::stat(name.constData(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
        return;
    if (held.st_nlink > 0) {
        // Moved or renamed: the sound still goes into it, wherever it is now.
        reportFailure(QStringLiteral("The recording file was moved or replaced; the sound goes on "
                                     "into the moved file."));
        return;
    }
    // Removed: the sound held in the open file goes on in a new one, never over a file that is
    // there. Under its name again when that is free...
    const int flags = O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
    int fresh = ::open(name.constData(), flags, 0666);
    if (fresh >= 0 &&
        moveInto(fresh, partName_, partNumber_, QStringLiteral("The recording file was removed")))
        return;
    const int error = errno;
    const bool taken = fresh < 0 && (error == EEXIST || error == ELOOP);
    const bool folderGone = fresh < 0 && (error == ENOENT || error == ENOTDIR);
    const QString why =
        taken        ? QStringLiteral("Another file took the recording file's name")
        : folderGone ? QStringLiteral("The recording file was removed with its folder")
                     : QStringLiteral("The recording file was removed and cannot be made again "
                                      "(%1)")
                           .arg(ErrnoText(error));
    // ...else under the next free name of its series: beside it while its folder takes new
    // files, otherwise, at the take's end, in the spare folder (where the part first tries its
    // own name). A folder that is gone during the take may still come back.
    QString tried;
    int triedError = error;
    const auto keepIn = [&](const QString& series, QString chosen) {
        int number = partNumber_;
        for (int tries = 0; tries < 1000; ++tries) {
            if (chosen.isEmpty())
                chosen = core::SeriesPartName(series, ++number);
            tried = chosen;
            const int f = ::open(QFile::encodeName(chosen).constData(), flags, 0666);
            triedError = errno;
            if (f >= 0) {
                if (moveInto(f, chosen, number, why))
                    return true;
                triedError = errno;
                return false;
            }
            if (triedError != EEXIST && triedError != ELOOP)
                return false;
            chosen.clear();
        }
        return false;
    };
    if (taken && keepIn(fileName_, {}))
        return;
    const QString spare = spareFolder_.isEmpty() || spareFolder_.endsWith(QLatin1Char('/'))
                              ? spareFolder_
                              : spareFolder_ + QLatin1Char('/');
    const auto baseName = [](const QString& path) {
        return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    };
    if (!last) {
        reportFailure(why + (spare.isEmpty()
                                 ? QStringLiteral("; its sound is kept until the take ends.")
                                 : QStringLiteral("; its sound is kept, and goes into %1 at STOP "
                                                  "unless it can go back beside it by then.")
                                       .arg(spare)));
        return;
    }
    if (!spare.isEmpty() && keepIn(spare + baseName(fileName_), spare + baseName(partName_)))
        return;
    const QString cause =
        why +
        QStringLiteral("; its sound could not be kept in %1: %2").arg(tried, ErrnoText(triedError));
    QMetaObject::invokeMethod(
        this, [this, cause] { emit recordingFailed(cause); }, Qt::QueuedConnection);
}

bool PulseRecordingDevice::moveInto(int fresh, const QString& name, int number,
                                    const QString& why) {
    const off_t length = off_t(core::WavHeaderSize + partBytes());
    off_t at = 0;
    // In the kernel where it can (a file system that shares blocks copies none), by hand for
    // whatever it does not.
    while (at < length) {
        off_t in = at, out = at;
        const ssize_t n = ::copy_file_range(fd_, &in, fresh, &out, size_t(length - at), 0);
        if (n <= 0)
            break;
        at += n;
    }
    std::vector<char> buffer(BlockBytes);
    errno = 0;
    while (at < length) {
        const ssize_t got = ::pread(fd_, buffer.data(),
                                    size_t(std::min<off_t>(off_t(buffer.size()), length - at)), at);
        if (got <= 0 || ::pwrite(fresh, buffer.data(), size_t(got), at) != got)
            break;
        at += got;
    }
    struct stat st {};
    if (at < length || ::fstat(fresh, &st) != 0) {
        const int error = errno ? errno : ENOSPC; // a short write: the disk is full
        ::close(fresh);
        ::unlink(QFile::encodeName(name).constData());
        errno = error;
        return false;
    }
    // The same descriptor number now leads to the new file: nothing else needs to know. Still
    // closed on exec, as dup2 would not keep it: no program the recorder starts may hold it.
    ::dup3(fresh, fd_, O_CLOEXEC);
    ::close(fresh);
    ::flock(fd_, LOCK_EX | LOCK_NB);
    ::fdatasync(fd_);
    partName_ = name;
    partNumber_ = number;
    const FileIdentity identity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    QMetaObject::invokeMethod(
        this,
        [this, name, identity, why, generation = liveGeneration_.load()] {
            if (generation == generation_)
                emit keptIn(name, identity, why);
        },
        Qt::QueuedConnection);
    return true;
}

bool PulseRecordingDevice::writeAll(const char* data, size_t bytes) {
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::pwrite(fd_, data + done, bytes - done,
                                   off_t(core::WavHeaderSize + written_ - partStart_));
        if (n > 0) {
            done += size_t(n);
            written_ += std::uint64_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        const int error = n < 0 ? errno : ENOSPC;
        // Keep what was written, in whole frames, under sizes that describe it.
        diskFailed_ = true;
        written_ = dataBytes();
        ::ftruncate(fd_, off_t(core::WavHeaderSize + partBytes()));
        writeSizes();
        diskFailure(error);
        return false;
    }
    return true;
}

bool PulseRecordingDevice::nextPart() {
    // The full file is complete on the disk before the next one begins.
    if (!writeSizes())
        return false;
    if (::fdatasync(fd_) != 0)
        qCInfo(lcRecording, "Syncing the take: %s", qPrintable(ErrnoText(errno)));
    const QByteArray header = core::WavHeaderBytes(format_.channels, format_.bitsPerSample,
                                                   std::int32_t(format_.sampleRate));
    // The same rules as for the first file: never through a link, never over a file that is
    // there; a name taken is skipped.
    int fresh = -1, error = 0, number = partNumber_;
    QString name;
    for (int tries = 0; fresh < 0 && tries < 1000; ++tries) {
        name = core::SeriesPartName(fileName_, ++number);
        fresh = ::open(QFile::encodeName(name).constData(),
                       O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
        error = errno;
        if (fresh < 0 && error != EEXIST && error != ELOOP)
            break;
    }
    struct stat st {};
    if (fresh >= 0 &&
        (::pwrite(fresh, header.constData(), size_t(header.size()), 0) != ssize_t(header.size()) ||
         ::fstat(fresh, &st) != 0)) {
        error = errno;
        ::close(fresh);
        ::unlink(QFile::encodeName(name).constData());
        fresh = -1;
    }
    if (fresh < 0) {
        full_ = true;
        const QString cause = QStringLiteral("the next file %1 cannot be created: %2")
                                  .arg(name, ErrnoText(error ? error : EEXIST));
        QMetaObject::invokeMethod(
            this,
            [this, cause, generation = liveGeneration_.load()] {
                if (generation == generation_)
                    emit sizeLimitReached(cause);
            },
            Qt::QueuedConnection);
        return false;
    }
    ::flock(fresh, LOCK_EX | LOCK_NB);
    // The descriptor number stays: whoever finishes the take later finishes this file. Closed on
    // exec like the one it replaces.
    ::dup3(fresh, fd_, O_CLOEXEC);
    ::close(fresh);
    partStart_ = written_;
    partNumber_ = number;
    partName_ = name;
    const FileIdentity identity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    // A take stopped meanwhile and followed at once by a new one must not have its files
    // counted as the new one's.
    QMetaObject::invokeMethod(
        this,
        [this, name, identity, generation = liveGeneration_.load()] {
            if (generation == generation_)
                emit continuedInto(name, identity);
        },
        Qt::QueuedConnection);
    return true;
}

bool PulseRecordingDevice::writeSizes() {
    const std::uint64_t data = partBytes();
    unsigned char riff[4], size[4];
    core::PutLe32(riff, std::uint32_t(data + core::WavHeaderSize - 8));
    core::PutLe32(size, std::uint32_t(data));
    if (::pwrite(fd_, riff, 4, core::WavRiffSizeAt) == 4 &&
        ::pwrite(fd_, size, 4, core::WavDataSizeAt) == 4)
        return true;
    diskFailure(errno);
    return false;
}

void PulseRecordingDevice::diskFailure(int error) {
    diskFailed_ = true;
    if (diskReported_.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this, cause = ErrnoText(error), generation = liveGeneration_.load()] {
            if (generation == generation_)
                emit recordingEnded(cause);
        },
        Qt::QueuedConnection);
}

void PulseRecordingDevice::reportFailure(const QString& cause) {
    if (failureReported_.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this, [this, cause] { emit recordingFailed(cause); }, Qt::QueuedConnection);
}

void PulseRecordingDevice::beginStop(std::uint64_t pressedUsec, bool notice) {
    stopping_ = true;
    endNotice_ = notice;
    pressedUsec_ = pressedUsec;
    cutShort_.clear();
    resumeTimer_.stop();
    if (resuming_) {
        resuming_ = false;
        waiting_ = Waiting::Nothing;
        deadline_.stop();
        dropOperation(query_);
        releaseStream(stream_);
    }
    // Also a take that went on and has had no sound since.
    if (interrupted_ || resumePending_) {
        resumePending_ = false;
        interrupted_ = true; // silence up to the moment
        stopWaitEnded();
        return;
    }
    if (!stream_ || !accepting_ || stalled_ ||
        !PA_STREAM_IS_GOOD(pulse().stream_get_state(stream_))) {
        stopWaitEnded();
        return;
    }
    const pa_usec_t asked = pulse().rtclock_now();
    askedUsec_ = asked;
    // Everything the source had captured when STOP was pressed belongs in the file, and nothing
    // after: the stream's own clock says how much that is. A server that delivers less sound
    // than wall time (a loaded one) is not waited for beyond it.
    wallFrames_ =
        (std::max<pa_usec_t>(pressedUsec, startUsec_) - startUsec_) * rate_ / PA_USEC_PER_SEC;
    // Nothing past the moment comes in while the server is asked where its clock stands.
    stopBytes_ = std::max<std::uint64_t>(wallFrames_ * blockAlign_, capturedBytes_);
    // However late the sound comes, it comes; a stalled server is waited for until the deadline
    // only.
    const pa_usec_t deadline = std::max<pa_usec_t>(asked, pressedUsec + StopWaitUsec);
    deadline_.startIn(deadline - asked);
    waiting_ = Waiting::StopTiming;
    query_ = pulse().stream_update_timing_info(
        stream_,
        [](pa_stream*, int success, void* self) {
            auto* d = static_cast<PulseRecordingDevice*>(self);
            pulse().operation_unref(std::exchange(d->query_, nullptr));
            d->timingAnswered(success != 0);
        },
        this);
    if (!query_)
        timingAnswered(false);
}

void PulseRecordingDevice::timingAnswered(bool answered) {
    std::uint64_t frames = 0; // the server does not say: keep what has come
    const pa_timing_info* timing = answered ? pulse().stream_get_timing_info(stream_) : nullptr;
    if (timing && !timing->write_index_corrupt) {
        // What the source had captured when the server answered: what it has put in the
        // stream, and what its device still holds. On a busy machine the answer is read much
        // later than it was made, so the moment it was made counts; without one within the
        // question and its reading, the moment of asking: at worst a little more is kept.
        const pa_usec_t now = pulse().rtclock_now();
        timeval wall{};
        const pa_usec_t wallNow = pulse().timeval_load(pulse().gettimeofday(&wall));
        const pa_usec_t stamp = pulse().timeval_load(&timing->timestamp);
        pa_usec_t answeredUsec = now - std::min(now, wallNow - std::min(wallNow, stamp));
        if (answeredUsec < askedUsec_ || answeredUsec > now)
            answeredUsec = askedUsec_;
        const pa_usec_t captured =
            pulse().bytes_to_usec(std::uint64_t(std::max<std::int64_t>(timing->write_index, 0)),
                                  &spec_) +
            timing->source_usec;
        const pa_usec_t since = answeredUsec - std::min(answeredUsec, pressedUsec_);
        const pa_usec_t atPressed = captured - std::min(captured, since);
        frames = std::min<std::uint64_t>(wallFrames_, streamBaseBytes_ / blockAlign_ +
                                                          atPressed * rate_ / PA_USEC_PER_SEC);
    }
    stopBytes_ = std::max<std::uint64_t>(frames * blockAlign_, capturedBytes_);
    if (capturedBytes_ >= stopBytes_)
        accepting_ = false;
    if (!accepting_ || !PA_STREAM_IS_GOOD(pulse().stream_get_state(stream_))) {
        stopWaitEnded();
        return;
    }
    waiting_ = Waiting::StopSound; // captured() ends the wait, or the deadline does
}

void PulseRecordingDevice::stopWaitEnded() {
    waiting_ = Waiting::Nothing;
    deadline_.stop();
    dropOperation(query_);
    accepting_ = false;
    if (interrupted_) {
        // A take that waited for its server or source until STOP, or whose stream went while
        // STOP waited: silence up to the moment, so that the file is as long as the clock said.
        const std::uint64_t due = (std::max<pa_usec_t>(pressedUsec_, startUsec_) - startUsec_) *
                                  rate_ / PA_USEC_PER_SEC * blockAlign_;
        if (due > capturedBytes_) {
            oweGap(due - capturedBytes_);
            capturedBytes_ = due;
        }
        setInterruption({});
        cutShort_.clear();
    }
    if (stream_ && PA_STREAM_IS_GOOD(pulse().stream_get_state(stream_)))
        PulseOperation(pulse().stream_cork(stream_, 1, nullptr, nullptr));
    if (!cutShort_.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this, cause = cutShort_] { emit recordingFailed(cause); }, Qt::QueuedConnection);
    }
    stopDone();
}

void PulseRecordingDevice::stopDone() {
    releaseStream(stream_);
    watch_.stop();
    serverOpen_ = false;
    interrupted_ = false;
    setInterruption({});
    recordAsked_ = endAsked_ = false;
    {
        std::lock_guard ringLock(ringMutex_);
        finishing_ = true;
        writerNotice_ = endNotice_;
    }
    ringReady_.notify_one();
}

// GUI thread.
void PulseRecordingDevice::endOpen(bool notice) {
    opened_ = false;
    server_->post(this, [this, notice, pressed = pulse().rtclock_now()] {
        if (pending_) {
            // Its take never began: the file goes back as it was.
            ::close(pending_->fd);
            pending_.reset();
            {
                std::lock_guard ringLock(ringMutex_);
                --busy_;
            }
            ended_.notify_all();
            if (notice) {
                QMetaObject::invokeMethod(
                    this, [this] { emit finished(); }, Qt::QueuedConnection);
            }
            return;
        }
        if (opening_) {
            endAsked_ = true;
            endNotice_ = notice;
            endPressedUsec_ = pressed;
            return;
        }
        if (takeRunning_) {
            if (!stopping_)
                beginStop(pressed, notice);
            return;
        }
        if (fd_ >= 0)
            endWithoutTake(notice);
    });
}

void PulseRecordingDevice::close() {
    if (isOpen())
        endOpen(false);
    // Returns once the file is complete: the window's last word, or the program's.
    std::unique_lock ringLock(ringMutex_);
    ended_.wait(ringLock, [this] { return busy_ == 0; });
}

void PulseRecordingDevice::finish() {
    if (!isOpen())
        throw DeviceError(QStringLiteral("The recording device is not open."));
    endOpen(true);
}

std::unique_ptr<RecordingDevice> makePulseRecordingDevice(std::shared_ptr<PulseServer> server) {
    // A test knob, read once: a seam between two files is crossed in seconds instead of hours.
    static const std::uint64_t limit =
        core::ParseWavLimit(qgetenv("PHONOQUILLATIX_WAV_LIMIT")).value_or(UINT64_MAX);
    return std::make_unique<PulseRecordingDevice>(limit, 0, std::move(server));
}

} // namespace platform
