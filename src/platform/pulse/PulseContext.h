#pragma once
// What every part of the one libpulse connection shares: making and releasing the context, and
// letting go of a stream or a question whose answer nobody wants any more.
#include <QString>
#include <memory>
#include <pulse/pulseaudio.h>

namespace platform {

// How long an action (an open, a play, a try to go on with a take) waits for a server that
// accepted the connection and then stopped answering (its process stopped, say) before it gives
// up: one deadline for all of its steps.
inline constexpr int PulseAnswerTimeoutMs = 3000;

// Unrefs an operation when it goes out of scope.
struct PulseOperationUnref {
    void operator()(pa_operation* o) const {
        if (o)
            pa_operation_unref(o);
    }
};
using PulseOperation = std::unique_ptr<pa_operation, PulseOperationUnref>;

// With the lock held: a question still running is cancelled, so that its callback can no longer
// run, and our reference goes.
inline void dropOperation(pa_operation*& operation) {
    if (!operation)
        return;
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    operation = nullptr;
}

// With the lock held: silences a stream's callbacks, disconnects it while it is still up,
// drops our reference and clears the pointer.
inline void releaseStream(pa_stream*& stream) {
    if (!stream)
        return;
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_overflow_callback(stream, nullptr, nullptr);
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

// A new context on `mainloop`, with the program's name and icon and the state callback set;
// nullptr when libpulse cannot make one.
pa_context* newPulseContext(pa_threaded_mainloop* mainloop, const char* clientName,
                            pa_context_notify_cb_t onState, void* userdata);
// Disconnects and releases a context, its callbacks first, so that none runs after.
void releasePulseContext(pa_context*& context);

inline const QString SoundServerNotRunning = QStringLiteral("The sound server is not running.");
inline const QString SoundServerNotAnswering =
    QStringLiteral("The sound server does not answer (Timeout).");

} // namespace platform
