// The level meter's capture: the server measures the source's peaks at the source's own rate and
// format and sends one value per stretch of sound; each is handed to the GUI thread as a level,
// one queued event per level, in capture order.
// The server neither converts nor resamples the sound for us, which a stream of samples in a
// format of ours would make it do all day long.
#include "platform/Errors.h"
#include "platform/SerialWorker.h"
#include "platform/pulse/PulseContext.h"
#include "platform/pulse/PulseDevices.h"
#include "platform/pulse/PulseServer.h"

#include <QByteArray>
#include <QObject>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

namespace platform {

namespace {

const QString AlreadyOpen = QStringLiteral("Wave Input device is already open");
// A source silent this long has stopped delivering (the recorder reports it after as long);
// shorter pauses are a source that delivers in bursts.
constexpr pa_usec_t SilentAfterUsec = 2 * PA_USEC_PER_SEC;

class PulseAudioIn final : public MeterCapture {
  public:
    PulseAudioIn(std::shared_ptr<PulseServer> server, const Settings& settings)
        : server_(std::move(server)), settings_(settings), receiver_(std::make_unique<QObject>()) {}
    ~PulseAudioIn() override {
        if (started_)
            close();
    }

    bool start(QString& why) override {
        if (started_) {
            why = AlreadyOpen;
            return false;
        }
        const int frames = settings_.stretchFrames, rate = settings_.frameRate;
        if (rate <= 0 || rate > int(PA_RATE_MAX) || frames <= 0 || settings_.backlog <= 0) {
            why = QString::fromUtf8(pa_strerror(PA_ERR_INVALID));
            return false;
        }
        Stretch stretch;
        stretch.usec = pa_usec_t(frames) * PA_USEC_PER_SEC / pa_usec_t(rate);
        const QByteArray device; // the default input
        {
            std::lock_guard lock(mutex_);
            ready_.clear();
            inCirculation_ = settings_.backlog;
            quietBelow_ = settings_.quietBelow;
            lastQuiet_ = false;
            stretch.generation = generation_ = ++generationCounter_;
        }
        filled_ = 0;
        started_ = true;
        // The server may be slow or frozen: the capture opens on the device's own thread, with
        // one deadline for all of its steps.
        worker_.post(
            [this, stretch, device, deadline = pulseDeadlineIn(PulseContext::AnswerTimeoutMs)] {
                {
                    std::lock_guard lock(mutex_);
                    if (stretch.generation != generation_)
                        return; // stopped before it could start
                }
                const QString failure = open(stretch, device, deadline);
                if (failure.isNull())
                    return;
                QMetaObject::invokeMethod(
                    receiver_.get(),
                    [this, generation = stretch.generation, failure] {
                        failStart(generation, failure);
                    },
                    Qt::QueuedConnection);
            });
        return true;
    }

    void stop() override {
        if (started_)
            close();
    }

    bool isRunning() const override { return started_; }

    std::uint64_t levelsMeasured() const override { return filled_; }

  private:
    // What one capture's stream measures, fixed when it opens.
    struct Stretch {
        unsigned generation = 0; // the Start it belongs to
        pa_usec_t usec = 0;      // the sound one value stands for
        int channels = 1;        // of each frame the server sends
    };

    // On the device's thread: connects and opens the capture; the reason when it failed, else a
    // null string.
    QString open(Stretch stretch, const QByteArray& device, PulseDeadline deadline) {
        try {
            pulse_ = PulseContext::connect("Phonoquillatix level meter", deadline);
        } catch (const DeviceError& e) {
            return e.text();
        }
        std::unique_lock lock(*pulse_);
        // The peaks of the source's own channels: asked for fewer, the server would mix them
        // down by its own rules first (one averages, another adds at 0.707 each), and the level
        // would depend on the server.
        pa_channel_map map;
        const PulseWait asked = pulse_->sourceChannelMap(
            device.isEmpty() ? nullptr : device.constData(), deadline, map);
        const bool ownChannels = asked == PulseWait::Done && map.channels >= 1;
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_FLOAT32NE;
        spec.channels = ownChannels ? map.channels : 1;
        // One value per stretch: about eleven a second for the window's 93 ms.
        spec.rate = std::uint32_t(std::max<pa_usec_t>(1, (PA_USEC_PER_SEC + stretch.usec / 2) /
                                                             std::max<pa_usec_t>(stretch.usec, 1)));
        stretch.channels = spec.channels;
        stream_ = nullptr;
        QString failure;
        // A server that stopped answering is not asked again: the deadline has passed.
        if (asked != PulseWait::TimedOut) {
            stream_ = pa_stream_new(pulse_->context(), "Input level", &spec,
                                    ownChannels ? &map : nullptr);
        }
        if (!stream_)
            failure = pulse_->lastError();
        if (stream_) {
            stretch_ = stretch;
            pa_stream_set_state_callback(stream_, &PulseAudioIn::stateCallback, this);
            pa_stream_set_read_callback(stream_, &PulseAudioIn::readCallback, this);
            pa_buffer_attr attr;
            attr.maxlength = std::uint32_t(-1);
            attr.tlength = attr.prebuf = attr.minreq = std::uint32_t(-1);
            // Each value is sent as soon as it is measured.
            attr.fragsize = std::uint32_t(pa_frame_size(&spec));
            const auto flags = pa_stream_flags_t(PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY);
            if (pa_stream_connect_record(stream_, device.isEmpty() ? nullptr : device.constData(),
                                         &attr, flags) < 0 ||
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
        started_ = false;
        {
            std::lock_guard lock(mutex_);
            ready_.clear();
            generation_ = ++generationCounter_;
        }
        worker_.post([this] { release(); });
    }

    // On the GUI thread.
    void failStart(unsigned generation, const QString& why) {
        {
            std::lock_guard lock(mutex_);
            if (generation != generation_)
                return;
        }
        close();
        emit startFailed(why);
    }

    // On the mainloop thread: each frame the server sends holds the peak of every channel over
    // one stretch; the largest of them is the stretch's value. A hole is heard as silence.
    static void readCallback(pa_stream* s, std::size_t, void* self) {
        auto* in = static_cast<PulseAudioIn*>(self);
        const std::size_t frameBytes = sizeof(float) * std::size_t(in->stretch_.channels);
        const void* data = nullptr;
        std::size_t n = 0;
        while (pa_stream_readable_size(s) > 0) {
            if (pa_stream_peek(s, &data, &n) < 0 || n == 0)
                break;
            in->lastSoundUsec_ = pa_rtclock_now();
            for (std::size_t at = 0; at + frameBytes <= n; at += frameBytes) {
                float peak = 0;
                if (data) {
                    for (int c = 0; c < in->stretch_.channels; ++c) {
                        float v;
                        std::memcpy(&v, static_cast<const char*>(data) + at + c * sizeof(float),
                                    sizeof v);
                        v = std::fabs(v);
                        if (v > peak) // a NaN is passed over
                            peak = v;
                    }
                }
                in->collect(int(std::lround(std::min(peak, 1.0f) * 32768)));
            }
            pa_stream_drop(s);
        }
    }

    pa_usec_t silentAfterUsec() const {
        return std::max<pa_usec_t>(3 * stretch_.usec, SilentAfterUsec);
    }

    // On the mainloop thread: a source that has delivered nothing for a while is heard as
    // silence, one value per stretch. While sound flows the watch only wakes when the deadline
    // after the last sound passes, so an idle meter costs no wakeup of its own.
    static void watchCallback(pa_mainloop_api*, pa_time_event* e, const timeval*, void* self) {
        auto* in = static_cast<PulseAudioIn*>(self);
        const pa_usec_t now = pa_rtclock_now();
        pa_usec_t next = in->lastSoundUsec_ + in->silentAfterUsec();
        if (now >= next) {
            in->collect(0);
            next = now + std::max<pa_usec_t>(in->stretch_.usec, 20 * PA_USEC_PER_MSEC);
        }
        pa_context_rttime_restart(in->pulse_->context(), e, next);
    }

    // On the mainloop thread: one stretch's peak magnitude (0 to 32768) becomes a level for the
    // GUI thread, at most 32767 as a 16-bit sample holds it. When the GUI thread already has as
    // many waiting as the backlog allows, the newest is dropped instead of piling up.
    void collect(int peak) {
        const int level = std::min(peak, 32767);
        std::lock_guard lock(mutex_);
        // A stream of an earlier start, still going until the device's thread releases it.
        if (stretch_.generation != generation_)
            return;
        ++filled_;
        const bool quiet = quietBelow_ > 0 && level < quietBelow_;
        if (quiet && lastQuiet_)
            return; // what the last level told already shows: the GUI thread sleeps on
        if (ready_.size() >= std::size_t(inCirculation_))
            return;
        ready_.push_back(level);
        lastQuiet_ = quiet;
        QMetaObject::invokeMethod(
            receiver_.get(), [this, generation = stretch_.generation] { deliver(generation); },
            Qt::QueuedConnection);
    }

    static void stateCallback(pa_stream* s, void* self) {
        auto* in = static_cast<PulseAudioIn*>(self);
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            const QString why =
                QString::fromUtf8(pa_strerror(pa_context_errno(pa_stream_get_context(s))));
            QMetaObject::invokeMethod(
                in->receiver_.get(),
                [in, generation = in->stretch_.generation, why] {
                    in->streamEnded(generation, why);
                },
                Qt::QueuedConnection);
        }
        in->pulse_->signal();
    }

    // On the GUI thread.
    void deliver(unsigned generation) {
        int level = 0;
        {
            std::lock_guard lock(mutex_);
            if (generation != generation_ || ready_.empty())
                return;
            level = ready_.front();
            ready_.pop_front();
        }
        emit levelMeasured(level);
    }

    void streamEnded(unsigned generation, const QString& why) {
        {
            std::lock_guard lock(mutex_);
            if (generation != generation_)
                return;
        }
        close();
        emit ended(why);
    }

    std::shared_ptr<PulseServer> server_; // the sound system's connection, kept alive with us
    const Settings settings_;
    std::unique_ptr<QObject> receiver_; // lives on the GUI thread; receives the levels
    bool started_ = false;              // GUI thread: Start() and no stop since
    // The device's thread; the mainloop's callbacks read them once the stream exists.
    std::unique_ptr<PulseContext> pulse_;
    pa_stream* stream_ = nullptr;
    // Set by open() with the mainloop lock held, before the stream can call back; read by the
    // callbacks, which run with it held.
    Stretch stretch_;
    pa_time_event* watch_ = nullptr;
    pa_usec_t lastSoundUsec_ = 0;

    std::mutex mutex_; // guards what the mainloop thread shares with the GUI thread
    std::deque<int> ready_;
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

std::unique_ptr<MeterCapture> makePulseAudioIn(std::shared_ptr<PulseServer> server,
                                               const MeterCapture::Settings& settings) {
    return std::make_unique<PulseAudioIn>(std::move(server), settings);
}

} // namespace platform
