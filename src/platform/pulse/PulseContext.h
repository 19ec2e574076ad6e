#pragma once
// One libpulse connection on its own threaded mainloop. Lockable, so that callers write
// `std::lock_guard lock(pulse)` around every call on the context or its streams.
#include <QByteArray>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <pulse/pulseaudio.h>
#include <vector>

namespace platform {

// Unrefs an operation when it goes out of scope.
struct PulseOperationUnref {
    void operator()(pa_operation* o) const {
        if (o)
            pa_operation_unref(o);
    }
};
using PulseOperation = std::unique_ptr<pa_operation, PulseOperationUnref>;

// The moment a user's action stops waiting on the server: every step of the action (connect,
// queries, stream set-up) shares it, so that the action as a whole waits no longer.
using PulseDeadline = std::chrono::steady_clock::time_point;
inline PulseDeadline pulseDeadlineIn(int ms) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

// How a wait on the server ended.
enum class PulseWait { Done, Failed, TimedOut };

class PulseContext {
  public:
    // How long an action waits for a server that accepted the connection and then stopped
    // answering (its process stopped, say) before it gives up.
    static constexpr int AnswerTimeoutMs = 3000;

    // Connects to the default server (never spawning one). Throws DeviceError
    // "The sound server is not running." when no server answers by the deadline.
    static std::unique_ptr<PulseContext> connect(const char* clientName, PulseDeadline deadline);
    static std::unique_ptr<PulseContext> connect(const char* clientName,
                                                 int timeoutMs = AnswerTimeoutMs) {
        return connect(clientName, pulseDeadlineIn(timeoutMs));
    }
    ~PulseContext();
    PulseContext(const PulseContext&) = delete;
    PulseContext& operator=(const PulseContext&) = delete;

    void lock() { pa_threaded_mainloop_lock(mainloop_); }
    void unlock() { pa_threaded_mainloop_unlock(mainloop_); }
    // With the lock held: sleep until a callback signals.
    void wait() { pa_threaded_mainloop_wait(mainloop_); }
    // From a callback on the mainloop thread.
    void signal() { pa_threaded_mainloop_signal(mainloop_, 0); }
    // Takes the lock: a device's stream and its watch timer go, and their callbacks with them.
    void releaseStreamAndWatch(pa_stream*& stream, pa_time_event*& watch);
    // With the lock held: wait until the operation, which this call takes over, is no longer
    // running. Failed when it was null (the call failed) or was cancelled. At the deadline it is
    // cancelled before this returns, so its callback can no longer run: whatever the callback
    // writes to may go away once this returns.
    PulseWait waitFor(pa_operation* operation, PulseDeadline deadline);
    PulseWait waitFor(pa_operation* operation, int timeoutMs = AnswerTimeoutMs) {
        return waitFor(operation, pulseDeadlineIn(timeoutMs));
    }
    // With the lock held, after connecting the stream: wait until it is ready. Failed when it
    // failed or was terminated instead; lastError() tells why.
    PulseWait waitUntilReady(pa_stream* stream, PulseDeadline deadline);
    PulseWait waitUntilReady(pa_stream* stream, int timeoutMs = AnswerTimeoutMs) {
        return waitUntilReady(stream, pulseDeadlineIn(timeoutMs));
    }
    // With the lock held, from another thread than the mainloop's: ends the wait under way (and
    // every later one) as failed, for an owner that no longer wants the answer.
    void abandon() {
        abandoned_ = true;
        signal();
    }

    pa_threaded_mainloop* mainloop() const { return mainloop_; }
    pa_context* context() const { return context_; }
    // With the lock held: whether the connection is still up.
    bool isReady() const;
    // With the lock held: why the last wait failed ("Timeout" when it timed out), else the text
    // of the context's last error.
    QString lastError() const;

    // With the lock held: the channel map of `source` (null: the default source). Failed when
    // the server cannot tell.
    PulseWait sourceChannelMap(const char* source, PulseDeadline deadline, pa_channel_map& map);
    // With the lock held: the description of `source`, as users see it. Failed when the server
    // has no such source.
    PulseWait sourceDescription(const char* source, PulseDeadline deadline, QString& description);

  private:
    PulseContext() = default;
    static void stateCallback(pa_context* c, void* self);
    // With the lock held: waits until `state` answers true (done) or false (failed), or the
    // deadline passes; `state` answers nullopt while it should go on waiting.
    PulseWait waitUntil(const std::function<std::optional<bool>()>& state, PulseDeadline deadline);
    PulseWait lastWait_ = PulseWait::Done;
    bool abandoned_ = false;
    // A query's answer lives here, not in the asker's frame: the context outlives its callbacks.
    struct SourceAnswer {
        pa_channel_map map{};
        QString description;
        bool found = false;
    } sourceAnswer_;
    PulseWait querySource(const char* source, PulseDeadline deadline);
    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
};

// With the lock held: silences a stream's callbacks, disconnects it while it is still up,
// drops our reference and clears the pointer.
inline void releaseStream(pa_stream*& stream) {
    if (!stream)
        return;
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    if (pa_stream_get_state(stream) == PA_STREAM_CREATING) {
        // The server may already have made it, but it can be disconnected only once its answer
        // has come: until then the stream keeps our reference, then disconnects and drops it.
        // Unreferenced now, it would stay on the server for as long as the connection lives.
        pa_stream_set_state_callback(
            stream,
            [](pa_stream* s, void*) {
                const pa_stream_state_t state = pa_stream_get_state(s);
                if (state == PA_STREAM_READY) {
                    pa_stream_disconnect(s);
                } else if (!PA_STREAM_IS_GOOD(state)) {
                    pa_stream_set_state_callback(s, nullptr, nullptr);
                    pa_stream_unref(s);
                }
            },
            nullptr);
        stream = nullptr;
        return;
    }
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
}

inline void PulseContext::releaseStreamAndWatch(pa_stream*& stream, pa_time_event*& watch) {
    std::lock_guard lock(*this);
    if (watch)
        pa_threaded_mainloop_get_api(mainloop_)->time_free(watch);
    watch = nullptr;
    releaseStream(stream);
}

// A new context on `mainloop`, with the program's name and icon and the state callback set; nullptr
// when libpulse cannot make one. Every connection of the program is made here.
pa_context* newPulseContext(pa_threaded_mainloop* mainloop, const char* clientName,
                            pa_context_notify_cb_t onState, void* userdata);
// Disconnects and releases a context, its callbacks first, so that none runs after.
void releasePulseContext(pa_context*& context);

inline const QString SoundServerNotRunning = QStringLiteral("The sound server is not running.");
inline const QString SoundServerNotAnswering =
    QStringLiteral("The sound server does not answer (Timeout).");

} // namespace platform
