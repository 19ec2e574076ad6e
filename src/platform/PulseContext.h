#pragma once
// One libpulse connection on its own threaded mainloop. Lockable, so that callers write
// `std::lock_guard lock(pulse)` around every call on the context or its streams.
#include <pulse/pulseaudio.h>

#include <QString>
#include <memory>

namespace platform {

// Unrefs an operation when it goes out of scope.
struct PulseOperationUnref {
    void operator()(pa_operation* o) const {
        if (o)
            pa_operation_unref(o);
    }
};
using PulseOperation = std::unique_ptr<pa_operation, PulseOperationUnref>;

class PulseContext {
public:
    // Connects to the default server (never spawning one). Throws DeviceError
    // "The sound server is not running." when no server answers within the time-out.
    static std::unique_ptr<PulseContext> connect(const char* clientName, int timeoutMs = 3000);
    ~PulseContext();
    PulseContext(const PulseContext&) = delete;
    PulseContext& operator=(const PulseContext&) = delete;

    void lock() { pa_threaded_mainloop_lock(mainloop_); }
    void unlock() { pa_threaded_mainloop_unlock(mainloop_); }
    // With the lock held: sleep until a callback signals.
    void wait() { pa_threaded_mainloop_wait(mainloop_); }
    // From a callback on the mainloop thread.
    void signal() { pa_threaded_mainloop_signal(mainloop_, 0); }
    // With the lock held: wait until the operation is no longer running. False when it was
    // null (the call failed) or was cancelled.
    bool waitFor(pa_operation* operation);

    pa_threaded_mainloop* mainloop() const { return mainloop_; }
    pa_context* context() const { return context_; }
    // With the lock held: whether the connection is still up.
    bool isReady() const;
    // The text of the context's last error.
    QString lastError() const;

private:
    PulseContext() = default;
    static void stateCallback(pa_context* c, void* self);
    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
};

// With the lock held: silences a stream's callbacks, disconnects it while it is still up,
// drops our reference and clears the pointer.
inline void releaseStream(pa_stream*& stream) {
    if (!stream)
        return;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
}

inline const QString SoundServerNotRunning = QStringLiteral("The sound server is not running.");

} // namespace platform
