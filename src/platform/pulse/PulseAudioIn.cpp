// The level meter's capture: the server measures the source's peaks at the source's own rate and
// format and sends one value per stretch of sound; each is handed to the GUI thread as a level,
// one queued event per level, in capture order.
// The server neither converts nor resamples the sound for us, which a stream of samples in a
// format of ours would make it do all day long.
#include "platform/Errors.h"
#include "platform/pulse/PulseContext.h"
#include "platform/pulse/PulseDevices.h"
#include "platform/pulse/PulseServer.h"
#include "platform/pulse/SoundLibraries.h"

#include <QByteArray>
#include <QObject>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

namespace platform {

namespace {

const QString AlreadyOpen = QStringLiteral("Wave Input device is already open");
// A source silent this long has stopped delivering (the recorder reports it after as long);
// shorter pauses are a source that delivers in bursts.
constexpr pa_usec_t SilentAfterUsec = 2 * PA_USEC_PER_SEC;

class PulseAudioIn final : public MeterCapture, private PulseServer::Client {
  public:
    PulseAudioIn(std::shared_ptr<PulseServer> server, const Settings& settings)
        : server_(std::move(server)), settings_(settings), receiver_(std::make_unique<QObject>()),
          deadline_(*server_,
                    [this] {
                        failOpen(server_->reach() == PulseServer::Reach::Absent
                                     ? SoundServerNotRunning
                                     : SoundServerNotAnswering);
                    }),
          watch_(*server_, [this] { watchFired(); }) {
        // Without waiting for the connection's start (see PulseServer).
        server_->join(this, this);
    }
    ~PulseAudioIn() override {
        std::lock_guard lock(*server_);
        server_->cancel(this);
        server_->removeClient(this);
        release();
        deadline_.free();
        watch_.free();
    }

    void start() override {
        if (started_)
            throw DeviceError(AlreadyOpen);
        const int frames = settings_.stretchFrames, rate = settings_.frameRate;
        if (rate <= 0 || rate > int(PA_RATE_MAX) || frames <= 0 || settings_.backlog <= 0)
            throw DeviceError(QString::fromUtf8(pulse().strerror(PA_ERR_INVALID)));
        Stretch stretch;
        stretch.usec = pa_usec_t(frames) * PA_USEC_PER_SEC / pa_usec_t(rate);
        const QByteArray device; // the default input
        filled_ = 0;
        started_ = true;
        {
            std::lock_guard guard(mutex_);
            ready_.clear();
            inCirculation_ = settings_.backlog;
            quietBelow_ = settings_.quietBelow;
            lastQuiet_ = false;
            stretch.generation = generation_ = server_->newGeneration();
        }
        // The server may be slow or frozen: the capture opens step by step on the libpulse
        // thread, from its callbacks, with one deadline for all of its steps; nothing here
        // waits, not even for that thread's lock.
        server_->post(this, [this, stretch, device] { open(stretch, device); });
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
        std::uint64_t generation = 0; // the Start it belongs to
        pa_usec_t usec = 0;           // the sound one value stands for
        int channels = 1;             // of each frame the server sends
    };

    // On the libpulse thread.
    void open(const Stretch& stretch, const QByteArray& device) {
        {
            std::lock_guard guard(mutex_);
            if (stretch.generation != generation_)
                return; // stopped before it could start
        }
        release();
        stretch_ = stretch;
        device_ = device;
        opening_ = true;
        if (!server_->running()) {
            failOpen(SoundServerNotRunning);
            return;
        }
        deadline_.startIn(pa_usec_t(PulseAnswerTimeoutMs) * PA_USEC_PER_MSEC);
        // A connection being made, or made again a moment from now (the server has just
        // restarted), is waited for until the deadline: serverReady() goes on.
        if (server_->reach() == PulseServer::Reach::Ready)
            askChannels();
    }

    void serverReady() override {
        if (opening_ && !query_ && !stream_)
            askChannels();
    }
    // The open waits for the next connection, until its deadline.
    void serverLost() override {
        if (opening_) {
            dropOperation(query_);
            releaseStream(stream_);
        }
    }

    // With the lock held: the peaks of the source's own channels. Asked for fewer, the server
    // would mix them down by its own rules first (one averages, another adds at 0.707 each), and
    // the level would depend on the server.
    void askChannels() {
        sourceMap_ = pa_channel_map{};
        query_ = pulse().context_get_source_info_by_name(
            server_->context(), device_.isEmpty() ? "@DEFAULT_SOURCE@" : device_.constData(),
            [](pa_context*, const pa_source_info* i, int eol, void* self) {
                auto* in = static_cast<PulseAudioIn*>(self);
                if (eol == 0 && i) {
                    in->sourceMap_ = i->channel_map;
                    return;
                }
                pulse().operation_unref(std::exchange(in->query_, nullptr));
                in->openStream();
            },
            this);
        if (!query_)
            openStream();
    }

    // With the lock held, once the source's channels are known (or not).
    void openStream() {
        const bool ownChannels = pulse().channel_map_valid(&sourceMap_) && sourceMap_.channels >= 1;
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_FLOAT32NE;
        spec.channels = ownChannels ? sourceMap_.channels : 1;
        // One value per stretch: about eleven a second for the window's 93 ms.
        spec.rate = std::uint32_t(std::max<pa_usec_t>(
            1, (PA_USEC_PER_SEC + stretch_.usec / 2) / std::max<pa_usec_t>(stretch_.usec, 1)));
        stretch_.channels = spec.channels;
        stream_ = pulse().stream_new(server_->context(), "Input level", &spec,
                                     ownChannels ? &sourceMap_ : nullptr);
        if (!stream_) {
            failOpen(lastError());
            return;
        }
        pulse().stream_set_state_callback(stream_, &PulseAudioIn::stateCallback, this);
        pulse().stream_set_read_callback(stream_, &PulseAudioIn::readCallback, this);
        pa_buffer_attr attr;
        attr.maxlength = std::uint32_t(-1);
        attr.tlength = attr.prebuf = attr.minreq = std::uint32_t(-1);
        // Each value is sent as soon as it is measured.
        attr.fragsize = std::uint32_t(pulse().frame_size(&spec));
        const auto flags = pa_stream_flags_t(PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY);
        if (pulse().stream_connect_record(
                stream_, device_.isEmpty() ? nullptr : device_.constData(), &attr, flags) < 0)
            failOpen(lastError());
    }

    QString lastError() const {
        return QString::fromUtf8(pulse().strerror(pulse().context_errno(server_->context())));
    }

    // With the lock held: the stream and whatever the open still waits for go.
    void release() {
        dropOperation(query_);
        releaseStream(stream_);
        watch_.stop();
        deadline_.stop();
        opening_ = false;
    }

    // With the lock held: the open under way failed; the GUI thread learns it.
    void failOpen(const QString& why) {
        const std::uint64_t generation = stretch_.generation;
        release();
        QMetaObject::invokeMethod(
            receiver_.get(), [this, generation, why] { failStart(generation, why); },
            Qt::QueuedConnection);
    }

    // Ends capture and forgets every level not yet told.
    void close() {
        started_ = false;
        std::uint64_t generation = 0;
        {
            std::lock_guard guard(mutex_);
            ready_.clear();
            generation = generation_ = server_->newGeneration();
        }
        // Unless a newer capture has begun on the libpulse thread meanwhile.
        server_->post(this, [this, generation] {
            std::lock_guard guard(mutex_);
            if (generation == generation_)
                release();
        });
    }

    // On the GUI thread.
    void failStart(std::uint64_t generation, const QString& why) {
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
        while (pulse().stream_readable_size(s) > 0) {
            if (pulse().stream_peek(s, &data, &n) < 0 || n == 0)
                break;
            in->lastSoundUsec_ = pulse().rtclock_now();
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
            pulse().stream_drop(s);
        }
    }

    pa_usec_t silentAfterUsec() const {
        return std::max<pa_usec_t>(3 * stretch_.usec, SilentAfterUsec);
    }

    // On the mainloop thread: a source that has delivered nothing for a while is heard as
    // silence, one value per stretch. While sound flows the watch only wakes when the deadline
    // after the last sound passes, so an idle meter costs no wakeup of its own.
    void watchFired() {
        const pa_usec_t now = pulse().rtclock_now();
        pa_usec_t next = lastSoundUsec_ + silentAfterUsec();
        if (now >= next) {
            collect(0);
            next = now + std::max<pa_usec_t>(stretch_.usec, 20 * PA_USEC_PER_MSEC);
        }
        watch_.startIn(next - now);
    }

    // On the mainloop thread: one stretch's peak magnitude (0 to 32768) becomes a level for the
    // GUI thread, at most 32767 as a 16-bit sample holds it. When the GUI thread already has as
    // many waiting as the backlog allows, the newest is dropped instead of piling up.
    void collect(int peak) {
        const int level = std::min(peak, 32767);
        std::lock_guard lock(mutex_);
        // Only the stream of the newest Start counts.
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
        const pa_stream_state_t state = pulse().stream_get_state(s);
        if (state == PA_STREAM_READY && in->opening_) {
            in->opening_ = false;
            in->deadline_.stop();
            // While nothing arrives the meter falls to silence rather than keep the last level.
            in->lastSoundUsec_ = pulse().rtclock_now();
            in->watch_.startIn(in->silentAfterUsec());
            return;
        }
        if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED)
            return;
        const QString why = in->lastError();
        if (in->opening_) {
            in->failOpen(why);
            return;
        }
        const std::uint64_t generation = in->stretch_.generation;
        in->release();
        QMetaObject::invokeMethod(
            in->receiver_.get(), [in, generation, why] { in->streamEnded(generation, why); },
            Qt::QueuedConnection);
    }

    // On the GUI thread.
    void deliver(std::uint64_t generation) {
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

    void streamEnded(std::uint64_t generation, const QString& why) {
        {
            std::lock_guard lock(mutex_);
            if (generation != generation_)
                return;
        }
        close();
        emit ended(why);
    }

    std::shared_ptr<PulseServer> server_; // the process's one connection
    const Settings settings_;
    std::unique_ptr<QObject> receiver_; // lives on the GUI thread; receives the levels
    bool started_ = false;              // GUI thread: start() and no stop since
    // Guarded by the connection's lock: the capture's stream and the steps of its open.
    pa_stream* stream_ = nullptr;
    pa_operation* query_ = nullptr;
    pa_channel_map sourceMap_{};
    QByteArray device_;
    bool opening_ = false;
    Stretch stretch_;
    PulseTimer deadline_, watch_;
    pa_usec_t lastSoundUsec_ = 0;

    std::mutex mutex_; // guards what the mainloop thread shares with the GUI thread
    std::deque<int> ready_;
    int inCirculation_ = 0;
    int quietBelow_ = 0;
    bool lastQuiet_ = false; // the newest level told was quiet
    std::uint64_t generation_ = 0;
    std::atomic<std::uint64_t> filled_{0};
};

} // namespace

std::unique_ptr<MeterCapture> makePulseAudioIn(std::shared_ptr<PulseServer> server,
                                               const MeterCapture::Settings& settings) {
    return std::make_unique<PulseAudioIn>(std::move(server), settings);
}

} // namespace platform
