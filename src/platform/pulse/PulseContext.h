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
    void operator()(pa_operation* o) const;
};
using PulseOperation = std::unique_ptr<pa_operation, PulseOperationUnref>;

// With the lock held: a question still running is cancelled, so that its callback can no longer
// run, and our reference goes.
void dropOperation(pa_operation*& operation);

// With the lock held: silences a stream's callbacks, disconnects it while it is still up,
// drops our reference and clears the pointer.
void releaseStream(pa_stream*& stream);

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
