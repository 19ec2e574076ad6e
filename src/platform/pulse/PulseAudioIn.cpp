// The level meter's capture: a record stream cut into buffers of BufferSize bytes, handed to the
// GUI thread one queued event per buffer, in capture order.
#include "platform/Errors.h"
#include "platform/SerialWorker.h"
#include "platform/pulse/PulseCapture.h"
#include "platform/pulse/PulseContext.h"
#include "platform/pulse/PulseDevices.h"
#include "platform/pulse/PulseServer.h"

#include <QByteArray>
#include <QObject>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace platform {

namespace {

const QString AlreadyOpen = QStringLiteral("Wave Input device is already open");
// A source silent this long has stopped delivering (the recorder reports it after as long);
// shorter pauses are a source that delivers in bursts.
constexpr pa_usec_t SilentAfterUsec = 2 * PA_USEC_PER_SEC;

// Whether every sample of a buffer stays below `limit` in magnitude (8-bit samples scaled to
// 16 bits).
bool quietBuffer(const QByteArray& buffer, int limit, bool eightBit) {
    const auto* p = reinterpret_cast<const unsigned char*>(buffer.constData());
    const qsizetype size = buffer.size();
    if (eightBit) {
        for (qsizetype i = 0; i < size; ++i) {
            if (std::abs((int(p[i]) - 128) * 256) >= limit)
                return false;
        }
        return true;
    }
    for (qsizetype i = 0; i + 1 < size; i += 2) {
        if (std::abs(int(std::int16_t(std::uint16_t(p[i] | p[i + 1] << 8)))) >= limit)
            return false;
    }
    return true;
}

class PulseAudioIn final : public AudioIn {
  public:
    explicit PulseAudioIn(std::shared_ptr<PulseServer> server)
        : server_(std::move(server)), receiver_(std::make_unique<QObject>()) {}
    ~PulseAudioIn() override {
        if (started_)
            close();
    }

    bool Start() override {
        if (started_) {
            ErrorMessage = AlreadyOpen;
            return false;
        }
        pa_sample_spec spec{};
        spec.format = Quantization == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
        spec.rate = std::uint32_t(FrameRate);
        spec.channels = Stereo ? 2 : 1;
        if ((Quantization != 8 && Quantization != 16) || !pa_sample_spec_valid(&spec) ||
            BufferSize <= 0 || NumBuffers <= 0) {
            ErrorMessage = QString::fromUtf8(pa_strerror(PA_ERR_INVALID));
            return false;
        }
        QByteArray device;
        if (WaveDevice >= 0) {
            if (const auto d = server_->input(WaveDevice))
                device = d->source;
            if (device.isEmpty()) {
                ErrorMessage = QString::fromUtf8(pa_strerror(PA_ERR_NOENTITY));
                return false;
            }
        }
        unsigned generation;
        {
            std::lock_guard lock(mutex_);
            ready_.clear();
            filling_.clear();
            bufferSize_ = BufferSize;
            inCirculation_ = NumBuffers;
            quietBelow_ = QuietBelow;
            lastQuiet_ = false;
            generation = generation_ = ++generationCounter_;
        }
        filled_ = 0;
        started_ = true;
        Active = true;
        // The server may be slow or frozen: the capture opens on the device's own thread, with
        // one deadline for all of its steps.
        worker_.post([this, spec, device, generation, quantization = Quantization,
                      bufferSize = BufferSize,
                      deadline = pulseDeadlineIn(PulseContext::AnswerTimeoutMs)] {
            {
                std::lock_guard lock(mutex_);
                if (generation != generation_)
                    return; // stopped before it could start
            }
            const QString failure = open(spec, device, quantization, bufferSize, deadline);
            if (failure.isNull())
                return;
            QMetaObject::invokeMethod(
                receiver_.get(), [this, generation, failure] { startFailed(generation, failure); },
                Qt::QueuedConnection);
        });
        return true;
    }

    void StopAtOnce() override {
        if (started_)
            close();
    }

    std::uint64_t BuffersFilled() const override { return filled_; }

  private:
    // On the device's thread: connects and opens the capture; the reason when it failed, else a
    // null string.
    QString open(pa_sample_spec spec, const QByteArray& device, int quantization, int bufferSize,
                 PulseDeadline deadline) {
        try {
            pulse_ = PulseContext::connect("Phonoquillatix level meter", deadline);
        } catch (const DeviceError& e) {
            return e.text();
        }
        std::unique_lock lock(*pulse_);
        // Mono is mixed down here from the source's own channels: the level must not depend on
        // the server's mixing rules.
        pa_channel_map map;
        PulseWait asked = PulseWait::Failed;
        if (spec.channels == 1) {
            asked = pulse_->sourceChannelMap(device.isEmpty() ? nullptr : device.constData(),
                                             deadline, map);
        }
        const bool ownChannels = asked == PulseWait::Done && map.channels > 1;
        if (ownChannels)
            spec.channels = map.channels;
        captureChannels_ = ownChannels ? spec.channels : 1;
        eightBit_ = quantization == 8;
        bufferUsec_ = pa_bytes_to_usec(std::uint64_t(bufferSize) * captureChannels_, &spec);
        QString failure;
        // A server that stopped answering is not asked again: the deadline has passed.
        stream_ = asked == PulseWait::TimedOut ? nullptr
                                               : pa_stream_new(pulse_->context(), "Input level",
                                                               &spec, ownChannels ? &map : nullptr);
        if (!stream_)
            failure = pulse_->lastError();
        if (stream_) {
            pa_stream_set_state_callback(stream_, &PulseAudioIn::stateCallback, this);
            pa_stream_set_read_callback(stream_, &PulseAudioIn::readCallback, this);
            pa_buffer_attr attr;
            attr.maxlength = std::uint32_t(-1);
            attr.tlength = attr.prebuf = attr.minreq = std::uint32_t(-1);
            // The server hands over whole buffers as soon as each one is full.
            attr.fragsize = std::uint32_t(bufferSize) * std::uint32_t(captureChannels_);
            if (pa_stream_connect_record(stream_, device.isEmpty() ? nullptr : device.constData(),
                                         &attr, PA_STREAM_ADJUST_LATENCY) < 0 ||
                pulse_->waitUntilReady(stream_, deadline) != PulseWait::Done)
                failure = pulse_->lastError();
        }
        if (!failure.isNull()) {
            lock.unlock();
            release();
            return failure;
        }
        // While nothing arrives the meter falls to silence rather than keep the last level.
        lastSoundUsec_ = pa_rtclock_now();
        watch_ = pa_context_rttime_new(pulse_->context(), lastSoundUsec_ + silentAfterUsec(),
                                       &PulseAudioIn::watchCallback, this);
        return {};
    }

    // On the device's thread: the stream and the connection go.
    void release() {
        if (!pulse_)
            return;
        pulse_->releaseStreamAndWatch(stream_, watch_);
        pulse_.reset();
    }

    // Ends capture and forgets every buffer not yet handed over; the server's side goes on the
    // device's thread.
    void close() {
        Active = false;
        started_ = false;
        {
            std::lock_guard lock(mutex_);
            ready_.clear();
            filling_.clear();
            generation_ = ++generationCounter_;
        }
        worker_.post([this] { release(); });
    }

    // On the GUI thread.
    void startFailed(unsigned generation, const QString& why) {
        {
            std::lock_guard lock(mutex_);
            if (generation != generation_)
                return;
        }
        ErrorMessage = why;
        close();
        if (OnStartFailed)
            OnStartFailed();
    }

    // On the mainloop thread: collect whole buffers. When the GUI thread already has as many
    // waiting as are in circulation, the newest sound is dropped instead of piling up.
    static void readCallback(pa_stream* s, std::size_t, void* self) {
        auto* in = static_cast<PulseAudioIn*>(self);
        const void* data = nullptr;
        std::size_t n = 0;
        while (pa_stream_readable_size(s) > 0) {
            if (pa_stream_peek(s, &data, &n) < 0 || n == 0)
                break;
            in->lastSoundUsec_ = pa_rtclock_now();
            if (in->captureChannels_ > 1) {
                const std::size_t frames =
                    n / (std::size_t(in->captureChannels_) * (in->eightBit_ ? 1 : 2));
                n = frames * (in->eightBit_ ? 1 : 2);
                if (data) {
                    in->mixed_.resize(n);
                    downmixToMono(data, in->mixed_.data(), frames, in->captureChannels_,
                                  in->eightBit_);
                    data = in->mixed_.data();
                }
            }
            in->collect(static_cast<const char*>(data), n);
            pa_stream_drop(s);
        }
    }

    pa_usec_t silentAfterUsec() const {
        return std::max<pa_usec_t>(3 * bufferUsec_, SilentAfterUsec);
    }

    // On the mainloop thread: a source that has delivered nothing for a while is heard as
    // silence, one buffer per buffer's length. While sound flows the watch only wakes when
    // the deadline after the last sound passes, so an idle meter costs one wakeup per buffer.
    static void watchCallback(pa_mainloop_api*, pa_time_event* e, const timeval*, void* self) {
        auto* in = static_cast<PulseAudioIn*>(self);
        const pa_usec_t now = pa_rtclock_now();
        pa_usec_t next = in->lastSoundUsec_ + in->silentAfterUsec();
        if (now >= next) {
            in->collect(nullptr, std::size_t(in->bufferSize_));
            next = now + std::max<pa_usec_t>(in->bufferUsec_, 20 * PA_USEC_PER_MSEC);
        }
        pa_context_rttime_restart(in->pulse_->context(), e, next);
    }

    void collect(const char* data, std::size_t n) {
        std::lock_guard lock(mutex_);
        while (n > 0) {
            const std::size_t room = std::size_t(bufferSize_) - std::size_t(filling_.size());
            const std::size_t take = std::min(room, n);
            // A hole in the stream is heard as silence.
            if (data) {
                filling_.append(data, qsizetype(take));
            } else {
                filling_.append(qsizetype(take), eightBit_ ? char(0x80) : '\0');
            }
            if (data)
                data += take;
            n -= take;
            if (filling_.size() != bufferSize_)
                continue;
            ++filled_;
            const bool quiet = quietBelow_ > 0 && quietBuffer(filling_, quietBelow_, eightBit_);
            if (quiet && lastQuiet_) {
                // What the last buffer handed over already shows: the GUI thread sleeps on.
                filling_.truncate(0);
            } else {
                if (ready_.size() < std::size_t(inCirculation_)) {
                    ready_.push_back(filling_);
                    lastQuiet_ = quiet;
                    const unsigned generation = generation_;
                    QMetaObject::invokeMethod(
                        receiver_.get(), [this, generation] { deliver(generation); },
                        Qt::QueuedConnection);
                }
                filling_.clear();
            }
        }
    }

    static void stateCallback(pa_stream* s, void* self) {
        auto* in = static_cast<PulseAudioIn*>(self);
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            const QString why =
                QString::fromUtf8(pa_strerror(pa_context_errno(pa_stream_get_context(s))));
            unsigned generation;
            {
                std::lock_guard lock(in->mutex_);
                generation = in->generation_;
            }
            QMetaObject::invokeMethod(
                in->receiver_.get(), [in, generation, why] { in->ended(generation, why); },
                Qt::QueuedConnection);
        }
        in->pulse_->signal();
    }

    // On the GUI thread.
    void deliver(unsigned generation) {
        QByteArray buffer;
        {
            std::lock_guard lock(mutex_);
            if (generation != generation_ || ready_.empty())
                return;
            buffer = std::move(ready_.front());
            ready_.pop_front();
        }
        int size = int(buffer.size());
        const bool more = OnBufferFilled ? OnBufferFilled(buffer.constData(), size) : true;
        if (more)
            return;
        // That buffer leaves circulation; capture ends once none is left.
        bool none = false;
        {
            std::lock_guard lock(mutex_);
            if (generation != generation_)
                return;
            none = --inCirculation_ <= 0;
        }
        if (none) {
            close();
            if (OnStopped)
                OnStopped();
        }
    }

    void ended(unsigned generation, const QString& why) {
        {
            std::lock_guard lock(mutex_);
            if (generation != generation_)
                return;
        }
        ErrorMessage = why;
        close();
        if (OnStopped)
            OnStopped();
    }

    std::shared_ptr<PulseServer> server_; // the wave-input list
    std::unique_ptr<QObject> receiver_;   // lives on the GUI thread; receives the buffers
    bool started_ = false;                // GUI thread: Start() and no stop since
    // The device's thread; the mainloop's callbacks read them once the stream exists.
    std::unique_ptr<PulseContext> pulse_;
    pa_stream* stream_ = nullptr;
    // Guarded by the mainloop lock.
    pa_time_event* watch_ = nullptr;
    int captureChannels_ = 1; // more than one: the source's frames are mixed down to mono here
    bool eightBit_ = false;
    std::vector<char> mixed_;
    pa_usec_t bufferUsec_ = 0;
    pa_usec_t lastSoundUsec_ = 0;

    std::mutex mutex_; // guards what the mainloop thread shares with the GUI thread
    std::deque<QByteArray> ready_;
    QByteArray filling_;
    int bufferSize_ = 0;
    int inCirculation_ = 0;
    int quietBelow_ = 0;
    bool lastQuiet_ = false; // the newest buffer handed over was quiet
    unsigned generation_ = 0;
    unsigned generationCounter_ = 0;
    std::atomic<std::uint64_t> filled_{0};

    // Last, so that it ends first: its jobs use everything above.
    SerialWorker worker_{"pqx-meter-dev"};
};

} // namespace

std::unique_ptr<AudioIn> makePulseAudioIn(std::shared_ptr<PulseServer> server) {
    return std::make_unique<PulseAudioIn>(std::move(server));
}

} // namespace platform
