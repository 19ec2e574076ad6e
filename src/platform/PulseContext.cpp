/*
 * Opens a connection to the sound server on a libpulse thread of its own and lets the calling
 * thread sleep until it has news. The callbacks here do nothing but signal. The sleeper holds the
 * lock and reads the state afresh after each wake-up, so a stray signal does no harm.
 */
#include "platform/PulseContext.h"

#include "platform/Errors.h"

#include <pulse/rtclock.h>

#include <chrono>
#include <mutex>

namespace platform {

void PulseContext::stateCallback(pa_context*, void* self) {
    static_cast<PulseContext*>(self)->signal();
}

std::unique_ptr<PulseContext> PulseContext::connect(const char* clientName, int timeoutMs) {
    std::unique_ptr<PulseContext> p(new PulseContext);
    p->mainloop_ = pa_threaded_mainloop_new();
    if (!p->mainloop_)
        throw DeviceError(SoundServerNotRunning);
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Phonoquillatix");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "phonoquillatix");
    p->context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(p->mainloop_),
                                               clientName, props);
    pa_proplist_free(props);
    if (!p->context_)
        throw DeviceError(SoundServerNotRunning);
    pa_context_set_state_callback(p->context_, &PulseContext::stateCallback, p.get());

    // Declared after p, so a throw below releases the lock before the destructor stops the thread,
    // which must not happen with the lock held.
    std::lock_guard lock(*p);
    if (pa_context_connect(p->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(p->mainloop_) < 0)
        throw DeviceError(SoundServerNotRunning);
    // Taken before the timer's own start time, so the loop finds it passed when the timer wakes
    // it, instead of going back to sleep with no timer left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Wakes the wait below when a server accepts the connection but never answers.
    pa_time_event* timeout = pa_context_rttime_new(
        p->context_, pa_rtclock_now() + pa_usec_t(timeoutMs) * PA_USEC_PER_MSEC,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
            static_cast<PulseContext*>(self)->signal();
        },
        p.get());
    // Frees the timer on return and on throw, while the lock is still held and the mainloop still
    // exists.
    struct TimeoutFree {
        pa_threaded_mainloop* loop;
        pa_time_event* event;
        ~TimeoutFree() {
            if (event)
                pa_threaded_mainloop_get_api(loop)->time_free(event);
        }
    } timeoutFree{p->mainloop_, timeout};
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(p->context_);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state) || std::chrono::steady_clock::now() > deadline)
            throw DeviceError(SoundServerNotRunning);
        p->wait();
    }
    return p;
}

// Also runs for a half-built object when connect throws, hence the null checks. The thread stops
// first, so no callback runs during the teardown; the mainloop goes last because the context uses
// its API.
PulseContext::~PulseContext() {
    if (mainloop_)
        pa_threaded_mainloop_stop(mainloop_);
    if (context_) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (mainloop_)
        pa_threaded_mainloop_free(mainloop_);
}

// Takes over the caller's reference and drops it on every return.
bool PulseContext::waitFor(pa_operation* operation) {
    if (!operation)
        return false;
    PulseOperation guard(operation);
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        // A lost connection ends the wait too: stateCallback signals the change and this check
        // sees it.
        if (!isReady())
            return false;
        wait();
    }
    return pa_operation_get_state(operation) == PA_OPERATION_DONE;
}

bool PulseContext::isReady() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }

QString PulseContext::lastError() const {
    return QString::fromUtf8(pa_strerror(pa_context_errno(context_)));
}

} // namespace platform
