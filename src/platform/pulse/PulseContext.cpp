#include "platform/pulse/PulseContext.h"

#include "platform/Errors.h"
#include "platform/Logging.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <pulse/rtclock.h>

namespace platform {

void PulseContext::stateCallback(pa_context*, void* self) {
    static_cast<PulseContext*>(self)->signal();
}

std::unique_ptr<PulseContext> PulseContext::connect(const char* clientName,
                                                    PulseDeadline deadline) {
    std::unique_ptr<PulseContext> p(new PulseContext);
    p->mainloop_ = pa_threaded_mainloop_new();
    if (!p->mainloop_)
        throw DeviceError(SoundServerNotRunning);
    // thread names are limited to 15 characters on Linux
    pa_threaded_mainloop_set_name(p->mainloop_, "pqx-pulse-dev");
    p->context_ = newPulseContext(p->mainloop_, clientName, &PulseContext::stateCallback, p.get());
    if (!p->context_)
        throw DeviceError(SoundServerNotRunning);

    std::lock_guard lock(*p);
    if (pa_context_connect(p->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(p->mainloop_) < 0)
        throw DeviceError(SoundServerNotRunning);
    // A server may accept the connection and never answer.
    const PulseWait ready = p->waitUntil(
        [&]() -> std::optional<bool> {
            const pa_context_state_t state = pa_context_get_state(p->context_);
            if (state == PA_CONTEXT_READY)
                return true;
            if (!PA_CONTEXT_IS_GOOD(state))
                return false;
            return std::nullopt;
        },
        deadline);
    if (ready == PulseWait::TimedOut)
        throw DeviceError(SoundServerNotAnswering);
    if (ready != PulseWait::Done)
        throw DeviceError(SoundServerNotRunning);
    return p;
}

PulseContext::~PulseContext() {
    if (mainloop_)
        pa_threaded_mainloop_stop(mainloop_);
    releasePulseContext(context_);
    if (mainloop_)
        pa_threaded_mainloop_free(mainloop_);
}

pa_context* newPulseContext(pa_threaded_mainloop* mainloop, const char* clientName,
                            pa_context_notify_cb_t onState, void* userdata) {
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Phonoquillatix");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "phonoquillatix");
    pa_context* context =
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop), clientName, props);
    pa_proplist_free(props);
    if (context)
        pa_context_set_state_callback(context, onState, userdata);
    return context;
}

void releasePulseContext(pa_context*& context) {
    if (!context)
        return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
}

PulseWait PulseContext::waitUntil(const std::function<std::optional<bool>()>& state,
                                  PulseDeadline deadline) {
    using namespace std::chrono;
    const auto left = duration_cast<microseconds>(deadline - steady_clock::now()).count();
    // Wakes the wait below when the server stops answering altogether.
    pa_time_event* timeout = pa_context_rttime_new(
        context_, pa_rtclock_now() + pa_usec_t(std::max<long long>(left, 0)),
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
            static_cast<PulseContext*>(self)->signal();
        },
        this);
    std::optional<bool> result;
    lastWait_ = PulseWait::Failed;
    while (!abandoned_ && !(result = state())) {
        if (steady_clock::now() >= deadline) {
            lastWait_ = PulseWait::TimedOut;
            break;
        }
        wait();
    }
    if (result)
        lastWait_ = *result ? PulseWait::Done : PulseWait::Failed;
    if (timeout)
        pa_threaded_mainloop_get_api(mainloop_)->time_free(timeout);
    return lastWait_;
}

PulseWait PulseContext::waitFor(pa_operation* operation, PulseDeadline deadline) {
    if (!operation) {
        lastWait_ = PulseWait::Failed;
        return lastWait_;
    }
    PulseOperation guard(operation);
    const PulseWait result = waitUntil(
        [&]() -> std::optional<bool> {
            const pa_operation_state_t state = pa_operation_get_state(operation);
            if (state != PA_OPERATION_RUNNING)
                return state == PA_OPERATION_DONE;
            if (!isReady())
                return false;
            return std::nullopt;
        },
        deadline);
    // An answer that comes later must find nobody to write to.
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_operation_cancel(operation);
    return result;
}

PulseWait PulseContext::waitUntilReady(pa_stream* stream, PulseDeadline deadline) {
    return waitUntil(
        [&]() -> std::optional<bool> {
            const pa_stream_state_t state = pa_stream_get_state(stream);
            if (state == PA_STREAM_READY)
                return true;
            if (!PA_STREAM_IS_GOOD(state))
                return false;
            return std::nullopt;
        },
        deadline);
}

PulseWait PulseContext::querySource(const char* source, PulseDeadline deadline) {
    sourceAnswer_ = SourceAnswer{};
    const PulseWait result =
        waitFor(pa_context_get_source_info_by_name(
                    context_, source ? source : "@DEFAULT_SOURCE@",
                    [](pa_context*, const pa_source_info* i, int eol, void* self) {
                        auto* p = static_cast<PulseContext*>(self);
                        if (eol == 0 && i) {
                            p->sourceAnswer_.map = i->channel_map;
                            p->sourceAnswer_.description =
                                QString::fromUtf8(i->description ? i->description : i->name);
                            p->sourceAnswer_.found = true;
                        }
                        p->signal();
                    },
                    this),
                deadline);
    if (result == PulseWait::Done && !sourceAnswer_.found)
        return PulseWait::Failed;
    return result;
}

PulseWait PulseContext::sourceChannelMap(const char* source, PulseDeadline deadline,
                                         pa_channel_map& map) {
    const PulseWait result = querySource(source, deadline);
    if (result != PulseWait::Done)
        return result;
    if (!pa_channel_map_valid(&sourceAnswer_.map))
        return PulseWait::Failed;
    map = sourceAnswer_.map;
    return PulseWait::Done;
}

PulseWait PulseContext::sourceDescription(const char* source, PulseDeadline deadline,
                                          QString& description) {
    const PulseWait result = querySource(source, deadline);
    if (result == PulseWait::Done)
        description = sourceAnswer_.description;
    return result;
}

bool PulseContext::isReady() const {
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

QString PulseContext::lastError() const {
    if (lastWait_ == PulseWait::TimedOut)
        return QString::fromUtf8(pa_strerror(PA_ERR_TIMEOUT));
    return QString::fromUtf8(pa_strerror(pa_context_errno(context_)));
}

} // namespace platform
