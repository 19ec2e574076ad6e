// The replay player: a WAV file decoded by libsndfile and played on a libpulse stream to the
// default output. The file is read while it plays, a few chunks ahead, by a reader thread; the
// mainloop thread never touches the disk. Every notice is posted to the GUI thread's event queue
// and reaches the player's signals from there. The player plays on the process's one connection
// and never waits for it: REPLAY asked while it is still being made starts once it is made.
#include "platform/Errors.h"
#include "platform/Logging.h"
#include "platform/pulse/PulseContext.h"
#include "platform/pulse/PulseDevices.h"
#include "platform/pulse/PulseServer.h"
#include "platform/pulse/SoundLibraries.h"

#include <QFile>
#include <QMetaObject>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {
namespace {

const QString NotAWavFile = QStringLiteral("The file is not a valid WAV file.");
const QString CannotBePlayed = QStringLiteral("This WAV format cannot be played.");
const QString NotOpen = QStringLiteral("The device is not open.");

// Frames read from the file per chunk: about 90 ms at 44100 Hz, small enough to keep the
// memory of a long file as low as that of a short one.
constexpr sf_count_t ChunkFrames = 4096;
// Chunks read ahead of what the server has taken: more than the server asks for at once, so a
// request never waits for the disk while the file is read at its steady pace.
constexpr std::size_t ReadAheadChunks = 3;
// What the server keeps queued ahead of the output. A short queue makes a server that runs its
// whole graph at the pace of its quickest stream (PipeWire) wake every few milliseconds for as
// long as the replay lasts; STOP removes the stream, so the queue never delays it.
constexpr pa_usec_t TargetLatencyUs = 1000 * PA_USEC_PER_MSEC;
// The least the server asks for at once: a request for every few milliseconds the output
// plays would wake the player about a hundred times a second, and sets the server's pace too.
constexpr pa_usec_t MinRequestUs = 250 * PA_USEC_PER_MSEC;

// The sample type in which libsndfile hands the data over and the server receives it.
enum class Samples { Short, Int, Float };

pa_channel_position_t positionOf(int p) {
    switch (p) {
    case SF_CHANNEL_MAP_MONO:
        return PA_CHANNEL_POSITION_MONO;
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT:
        return PA_CHANNEL_POSITION_FRONT_LEFT;
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT:
        return PA_CHANNEL_POSITION_FRONT_RIGHT;
    case SF_CHANNEL_MAP_CENTER:
    case SF_CHANNEL_MAP_FRONT_CENTER:
        return PA_CHANNEL_POSITION_FRONT_CENTER;
    case SF_CHANNEL_MAP_REAR_CENTER:
        return PA_CHANNEL_POSITION_REAR_CENTER;
    case SF_CHANNEL_MAP_REAR_LEFT:
        return PA_CHANNEL_POSITION_REAR_LEFT;
    case SF_CHANNEL_MAP_REAR_RIGHT:
        return PA_CHANNEL_POSITION_REAR_RIGHT;
    case SF_CHANNEL_MAP_LFE:
        return PA_CHANNEL_POSITION_LFE;
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
        return PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER;
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
        return PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER;
    case SF_CHANNEL_MAP_SIDE_LEFT:
        return PA_CHANNEL_POSITION_SIDE_LEFT;
    case SF_CHANNEL_MAP_SIDE_RIGHT:
        return PA_CHANNEL_POSITION_SIDE_RIGHT;
    case SF_CHANNEL_MAP_TOP_CENTER:
        return PA_CHANNEL_POSITION_TOP_CENTER;
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
        return PA_CHANNEL_POSITION_TOP_FRONT_LEFT;
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
        return PA_CHANNEL_POSITION_TOP_FRONT_RIGHT;
    case SF_CHANNEL_MAP_TOP_FRONT_CENTER:
        return PA_CHANNEL_POSITION_TOP_FRONT_CENTER;
    case SF_CHANNEL_MAP_TOP_REAR_LEFT:
        return PA_CHANNEL_POSITION_TOP_REAR_LEFT;
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
        return PA_CHANNEL_POSITION_TOP_REAR_RIGHT;
    case SF_CHANNEL_MAP_TOP_REAR_CENTER:
        return PA_CHANNEL_POSITION_TOP_REAR_CENTER;
    default:
        return PA_CHANNEL_POSITION_INVALID;
    }
}

// The speaker positions the file names (the channel mask of an extensible file), else the
// usual WAV order for that many channels, else auxiliary channels.
pa_channel_map channelMapOf(SNDFILE* file, int channels) {
    pa_channel_map map;
    std::vector<int> positions(std::size_t(channels), 0);
    if (sndfile().command(file, SFC_GET_CHANNEL_MAP_INFO, positions.data(),
                          int(positions.size() * sizeof(int))) == SF_TRUE) {
        map.channels = std::uint8_t(channels);
        bool valid = true;
        for (int i = 0; i < channels; ++i) {
            map.map[i] = positionOf(positions[std::size_t(i)]);
            valid = valid && map.map[i] != PA_CHANNEL_POSITION_INVALID;
        }
        if (valid && pulse().channel_map_valid(&map))
            return map;
    }
    if (pulse().channel_map_init_auto(&map, unsigned(channels), PA_CHANNEL_MAP_WAVEEX))
        return map;
    pulse().channel_map_init_extend(&map, unsigned(channels), PA_CHANNEL_MAP_AUX);
    return map;
}

class PulseReplayDevice final : public Player, private PulseServer::Client {
  public:
    explicit PulseReplayDevice(std::shared_ptr<PulseServer> server) : server_(std::move(server)) {
        // Without waiting for the connection's start (see PulseServer).
        server_->join(this, this);
        actionDeadline_.setSingleShot(true);
        actionDeadline_.setTimerType(Qt::PreciseTimer);
        connect(&actionDeadline_, &QTimer::timeout, this, [this] { deadlinePassed(); });
    }
    ~PulseReplayDevice() override {
        endPlayback();
        closeFile();
        std::lock_guard lock(*server_);
        server_->removeClient(this);
    }

    void setFileName(const QString& name) override { name_ = name; }
    QString fileName() const override { return name_; }

    void open() override {
        // Opening anew supersedes whatever the player was doing.
        closeQuietly();
        try {
            openFile();
        } catch (const Error&) {
            closeFile();
            throw;
        }
        // One deadline for the action: the connection, and the play's stream being set up.
        actionDeadline_.start(PulseAnswerTimeoutMs);
        connectServer();
    }

    void play() override {
        if (!isOpen())
            throw DeviceError(NotOpen);
        if (playing_)
            return;
        playNoticePending_ = true;
        if (atEnd_) {
            sndfile().seek(file_, 0, SEEK_SET);
            atEnd_ = false;
        }
        if (info_.frames <= 0) {
            // Nothing to play: the play ends at once.
            atEnd_ = true;
            finishPlay(End::ReachedEnd);
            return;
        }
        if (!actionDeadline_.isActive())
            actionDeadline_.start(PulseAnswerTimeoutMs);
        if (connecting_) {
            // Played as soon as the connection is made; until then the player counts as playing.
            playing_ = true;
            startWhenConnected_ = true;
            return;
        }
        // A play that cannot start is not an error of the call: its end says why.
        if (!startPlayback())
            finishPlay(End::Failed, playFailure());
    }

    void stop() override {
        if (playing_) {
            endPlayback();
            finishPlay(End::Stopped);
        }
    }

    void close() override { closeQuietly(); }

  private:
    bool isOpen() const { return file_ != nullptr; }

    // Queued, so that a handler never runs inside the call that ended the play. One end per play.
    void finishPlay(End end, const QString& cause = {}) {
        if (!playNoticePending_)
            return;
        playNoticePending_ = false;
        QMetaObject::invokeMethod(
            this, [this, end, cause] { emit finished(end, cause); }, Qt::QueuedConnection);
    }

    // GUI thread: why a play could not start.
    QString playFailure() const {
        std::lock_guard lock(*server_);
        if (!server_->context())
            return SoundServerNotRunning;
        return QString::fromUtf8(pulse().strerror(pulse().context_errno(server_->context())));
    }

    void closeQuietly() {
        if (!isOpen())
            return;
        actionDeadline_.stop();
        if (connecting_)
            stopAwaiting();
        endPlayback();
        finishPlay(End::Stopped); // superseded or aborted
        closeFile();
    }

    void openFile() {
        const QByteArray path = QFile::encodeName(name_);
        // Non-blocking, so that a FIFO put in the file's place cannot hang the open.
        fd_ = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0)
            throw DeviceError(ErrnoText(errno));
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
            throw DeviceError(NotAWavFile);
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);

        info_ = SF_INFO{};
        // libsndfile closes the descriptor itself when it refuses the file, whatever it was
        // asked: it is handed over for good, or a refused file's descriptor would be closed
        // twice, the second time perhaps another thread's newly opened one.
        file_ = sndfile().open_fd(std::exchange(fd_, -1), SFM_READ, &info_, SF_TRUE);
        if (!file_)
            throw DeviceError(NotAWavFile);
        const int container = info_.format & SF_FORMAT_TYPEMASK;
        if ((container != SF_FORMAT_WAV && container != SF_FORMAT_WAVEX &&
             container != SF_FORMAT_RF64) ||
            info_.channels < 1 || info_.samplerate < 1)
            throw DeviceError(NotAWavFile);

        switch (info_.format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
            samples_ = Samples::Int;
            spec_.format = PA_SAMPLE_S32NE;
            break;
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
            samples_ = Samples::Float;
            spec_.format = PA_SAMPLE_FLOAT32NE;
            break;
        default: // 8 and 16-bit PCM and the compressed codings libsndfile decodes
            samples_ = Samples::Short;
            spec_.format = PA_SAMPLE_S16NE;
            break;
        }
        if (info_.channels > int(PA_CHANNELS_MAX))
            throw DeviceError(CannotBePlayed);
        spec_.channels = std::uint8_t(info_.channels);
        spec_.rate = std::uint32_t(info_.samplerate);
        if (!pulse().sample_spec_valid(&spec_))
            throw DeviceError(CannotBePlayed);
        map_ = channelMapOf(file_, info_.channels);
        atEnd_ = false;
    }

    void closeFile() {
        if (file_)
            sndfile().close(file_);
        file_ = nullptr;
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    // The process's one connection serves the player; one still being made is waited for, by
    // the action's deadline, and tells the player from its own thread.
    void connectServer() {
        if (connecting_)
            return;
        std::lock_guard lock(*server_);
        const PulseServer::Reach reach =
            server_->running() ? server_->reach() : PulseServer::Reach::Absent;
        if (reach == PulseServer::Reach::Ready)
            return;
        connecting_ = true;
        awaitingServer_ = true;
        if (reach == PulseServer::Reach::Absent)
            serverLost();
    }

    // On the libpulse thread, with the lock held.
    void serverReady() override { toldOfServer(true); }
    void serverLost() override { toldOfServer(false); }
    void toldOfServer(bool ready) {
        if (!awaitingServer_)
            return;
        awaitingServer_ = false;
        QMetaObject::invokeMethod(
            this, [this, ready] { connected(ready, ready ? QString() : SoundServerNotRunning); },
            Qt::QueuedConnection);
    }

    // GUI thread: the connection asked for is made, or the reason it is not.
    void connected(bool made, const QString& failure) {
        if (!connecting_)
            return; // closed meanwhile, or given up at the deadline
        connecting_ = false;
        if (!made) {
            failOpen(failure);
            return;
        }
        if (!startWhenConnected_)
            return;
        startWhenConnected_ = false;
        playing_ = false;
        if (!startPlayback())
            finishPlay(End::Failed, playFailure());
    }

    // GUI thread. The open failed after it returned: the player closes (a play waiting for the
    // server ends with this notice) and says why, as open() would have.
    void failOpen(const QString& cause) {
        playNoticePending_ = false;
        closeQuietly();
        emit openFailed(cause);
    }

    // GUI thread, at the action's deadline: a connection still being made, or a stream the
    // server has not set up by now, will not play.
    void deadlinePassed() {
        if (connecting_) {
            stopAwaiting();
            failOpen(SoundServerNotAnswering);
            return;
        }
        if (!streaming_)
            return;
        bool ready = false;
        {
            std::lock_guard lock(*server_);
            ready = streamReady_;
        }
        if (!ready)
            failOpen(SoundServerNotAnswering);
    }

    void stopAwaiting() {
        connecting_ = false;
        std::lock_guard lock(*server_);
        awaitingServer_ = false;
    }

    bool startPlayback() {
        std::unique_lock lock(*server_);
        if (!server_->running() || server_->reach() != PulseServer::Reach::Ready)
            return false;
        stream_ = pulse().stream_new(server_->context(), "Replay", &spec_, &map_);
        if (!stream_)
            return false;
        pulse().stream_set_state_callback(stream_, &PulseReplayDevice::streamState, this);
        pulse().stream_set_write_callback(stream_, &PulseReplayDevice::streamWritable, this);
        pa_buffer_attr attr;
        attr.maxlength = std::uint32_t(-1);
        attr.tlength = std::uint32_t(pulse().usec_to_bytes(TargetLatencyUs, &spec_));
        attr.prebuf = std::uint32_t(-1);
        attr.minreq = std::uint32_t(pulse().usec_to_bytes(MinRequestUs, &spec_));
        attr.fragsize = std::uint32_t(-1);
        if (pulse().stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_NOFLAGS, nullptr,
                                            nullptr) < 0) {
            releaseStream();
            return false;
        }
        cancelled_ = false;
        streamReady_ = false;
        endPosted_ = false;
        drainedToEnd_ = false;
        fileDone_ = false;
        ready_.clear();
        readyOffset_ = 0;
        spare_.assign(ReadAheadChunks, {});
        generation_ = server_->newGeneration();
        playing_ = true;
        streaming_ = true;
        lock.unlock();
        reader_ = std::thread(&PulseReplayDevice::readAhead, this);
        return true;
    }

    // Stops the reader and removes the stream at once; the sound ends at the output with it.
    void endPlayback() {
        startWhenConnected_ = false;
        if (!playing_)
            return;
        playing_ = false;
        if (!streaming_)
            return;
        streaming_ = false;
        {
            std::lock_guard lock(*server_);
            cancelled_ = true;
            server_->signal();
        }
        if (reader_.joinable())
            reader_.join();
        std::lock_guard lock(*server_);
        releaseStream();
    }

    // With the lock held.
    void releaseStream() {
        if (drain_) {
            pulse().operation_cancel(drain_);
            pulse().operation_unref(drain_);
            drain_ = nullptr;
        }
        platform::releaseStream(stream_);
    }

    sf_count_t readFrames(std::vector<char>& chunk) {
        switch (samples_) {
        case Samples::Short:
            return sndfile().readf_short(file_, reinterpret_cast<short*>(chunk.data()),
                                         ChunkFrames);
        case Samples::Int:
            return sndfile().readf_int(file_, reinterpret_cast<int*>(chunk.data()), ChunkFrames);
        case Samples::Float:
            return sndfile().readf_float(file_, reinterpret_cast<float*>(chunk.data()),
                                         ChunkFrames);
        }
        return 0;
    }

    // The reader thread keeps the chunks filled: it reads one without the lock (the disk may be
    // slow), queues it and goes back to sleep until the server has taken a whole chunk. The
    // server's requests are answered on the mainloop thread from the queued chunks, so a
    // request costs no thread switch; the reader wakes about once per chunk.
    void readAhead() {
        // Thread names are limited to 15 characters on Linux.
        ::pthread_setname_np(::pthread_self(), "pqx-replay-read");
        const std::size_t frameBytes = pulse().frame_size(&spec_);
        std::vector<char> chunk;
        for (;;) {
            {
                std::lock_guard lock(*server_);
                while (!cancelled_ && spare_.empty())
                    server_->wait();
                if (cancelled_)
                    return;
                chunk = std::move(spare_.back());
                spare_.pop_back();
            }
            chunk.resize(std::size_t(ChunkFrames) * frameBytes);
            const sf_count_t frames = readFrames(chunk);
            std::lock_guard lock(*server_);
            if (cancelled_)
                return;
            if (frames <= 0) {
                fileDone_ = true;
                feed();
                return;
            }
            chunk.resize(std::size_t(frames) * frameBytes);
            ready_.push_back(std::move(chunk));
            feed();
        }
    }

    // With the lock held, on the mainloop thread or the reader's: writes what the server asks
    // for from the queued chunks; once the file is done and all is written, drains the stream,
    // so the end is reported when the sound has left the output.
    void feed() {
        if (!stream_)
            return;
        const pa_stream_state_t state = pulse().stream_get_state(stream_);
        if (!PA_STREAM_IS_GOOD(state)) {
            if (!endPosted_) {
                qCInfo(lcReplay, "The replay stream failed: %s",
                       pulse().strerror(pulse().context_errno(server_->context())));
            }
            postEnd();
            return;
        }
        if (state != PA_STREAM_READY)
            return;
        if (!streamReady_) {
            streamReady_ = true;
            postStarted();
        }
        if (endPosted_ || drain_)
            return;
        const std::size_t frameBytes = pulse().frame_size(&spec_);
        // One write per request, however many chunks it spans: each write is a message to
        // the server.
        std::size_t queued = 0;
        for (const std::vector<char>& chunk : ready_)
            queued += chunk.size();
        queued -= readyOffset_;
        if (queued > 0) {
            std::size_t writable = pulse().stream_writable_size(stream_);
            if (writable == std::size_t(-1)) {
                postEnd();
                return;
            }
            std::size_t n = std::min(writable, queued);
            n -= n % frameBytes;
            if (n == 0)
                return;
            void* buffer = nullptr;
            if (pulse().stream_begin_write(stream_, &buffer, &n) < 0 || !buffer) {
                postEnd();
                return;
            }
            n -= n % frameBytes;
            if (n == 0) {
                pulse().stream_cancel_write(stream_);
                return;
            }
            std::size_t done = 0;
            while (done < n) {
                std::vector<char>& chunk = ready_.front();
                const std::size_t part = std::min(n - done, chunk.size() - readyOffset_);
                std::memcpy(static_cast<char*>(buffer) + done, chunk.data() + readyOffset_, part);
                done += part;
                readyOffset_ += part;
                if (readyOffset_ == chunk.size()) {
                    spare_.push_back(std::move(chunk));
                    ready_.pop_front();
                    readyOffset_ = 0;
                    server_->signal(); // a chunk to fill again
                }
            }
            if (pulse().stream_write(stream_, buffer, done, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                postEnd();
                return;
            }
            // One write holds at most the client's largest memory block: what the server still
            // asks for goes at once, or a stream that has not started yet would wait for its
            // prebuffer for good.
            if (!ready_.empty()) {
                if (pulse().stream_writable_size(stream_) >= frameBytes)
                    feed();
                return;
            }
        }
        if (fileDone_) {
            drain_ = pulse().stream_drain(stream_, &PulseReplayDevice::streamDrained, this);
            if (!drain_)
                postEnd();
        }
    }

    // With the lock held, from any thread: reports the end of this playback once.
    void postEnd() {
        if (endPosted_ || cancelled_)
            return;
        endPosted_ = true;
        const std::uint64_t generation = generation_;
        QMetaObject::invokeMethod(
            this, [this, generation] { playbackEnded(generation); }, Qt::QueuedConnection);
    }

    // With the lock held, on the mainloop thread: the server has set up this playback's stream.
    void postStarted() {
        const std::uint64_t generation = generation_;
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (streaming_ && generation == generation_)
                    emit started();
            },
            Qt::QueuedConnection);
    }

    // GUI thread. A report from a playback already stopped is stale and ignored.
    void playbackEnded(std::uint64_t generation) {
        if (!streaming_ || generation != generation_)
            return;
        bool toEnd = false;
        QString why;
        {
            std::lock_guard lock(*server_);
            toEnd = drainedToEnd_;
            if (!toEnd && server_->context()) {
                why =
                    QString::fromUtf8(pulse().strerror(pulse().context_errno(server_->context())));
            }
        }
        endPlayback();
        atEnd_ = toEnd;
        if (toEnd) {
            finishPlay(End::ReachedEnd);
        } else {
            finishPlay(End::Failed, why);
        }
    }

    static void streamState(pa_stream*, void* self) {
        static_cast<PulseReplayDevice*>(self)->feed();
    }

    static void streamWritable(pa_stream*, std::size_t, void* self) {
        static_cast<PulseReplayDevice*>(self)->feed();
    }

    static void streamDrained(pa_stream*, int success, void* self) {
        auto* d = static_cast<PulseReplayDevice*>(self);
        d->drainedToEnd_ = success != 0;
        d->postEnd();
    }

    QString name_;
    int fd_ = -1;
    SNDFILE* file_ = nullptr;
    SF_INFO info_{};
    Samples samples_ = Samples::Short;
    pa_sample_spec spec_{};
    pa_channel_map map_{};
    // The last play ran to the end of the file: the next one starts from the beginning.
    bool atEnd_ = false;
    std::shared_ptr<PulseServer> server_;

    // GUI thread only.
    bool playing_ = false;
    bool playNoticePending_ = false;
    // The connection is still being made; a play waits for it.
    bool connecting_ = false;
    bool startWhenConnected_ = false;
    // The play has its stream and reader.
    bool streaming_ = false;
    QTimer actionDeadline_;
    std::thread reader_;

    // Guarded by the mainloop lock.
    pa_stream* stream_ = nullptr;
    pa_operation* drain_ = nullptr;
    bool cancelled_ = false;
    bool streamReady_ = false;
    bool endPosted_ = false;
    bool drainedToEnd_ = false;
    bool awaitingServer_ = false; // told when the connection is made or fails
    std::uint64_t generation_ = 0;
    // Chunks read and not yet all written, the first written up to readyOffset_; chunks free
    // for the reader; the reader has reached the end of the file.
    std::deque<std::vector<char>> ready_;
    std::size_t readyOffset_ = 0;
    std::vector<std::vector<char>> spare_;
    bool fileDone_ = false;
};

} // namespace

std::unique_ptr<Player> makePulseReplayDevice(std::shared_ptr<PulseServer> server) {
    return std::make_unique<PulseReplayDevice>(std::move(server));
}

} // namespace platform
