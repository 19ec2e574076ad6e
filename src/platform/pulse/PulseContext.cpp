#include "platform/pulse/PulseContext.h"

#include "platform/pulse/SoundLibraries.h"

namespace platform {

// Unrefs an operation when it goes out of scope.
void PulseOperationUnref::operator()(pa_operation* o) const {
    if (o)
        pulse().operation_unref(o);
}

// With the lock held: a question still running is cancelled, so that its callback can no longer
// run, and our reference goes.
void dropOperation(pa_operation*& operation) {
    if (!operation)
        return;
    if (pulse().operation_get_state(operation) == PA_OPERATION_RUNNING)
        pulse().operation_cancel(operation);
    pulse().operation_unref(operation);
    operation = nullptr;
}

// With the lock held: silences a stream's callbacks, disconnects it while it is still up,
// drops our reference and clears the pointer.
void releaseStream(pa_stream*& stream) {
    if (!stream)
        return;
    pulse().stream_set_read_callback(stream, nullptr, nullptr);
    pulse().stream_set_write_callback(stream, nullptr, nullptr);
    pulse().stream_set_overflow_callback(stream, nullptr, nullptr);
    if (pulse().stream_get_state(stream) == PA_STREAM_CREATING) {
        // The server may already have made it, but it can be disconnected only once its answer
        // has come: until then the stream keeps our reference, then disconnects and drops it.
        // Unreferenced now, it would stay on the server for as long as the connection lives.
        pulse().stream_set_state_callback(
            stream,
            [](pa_stream* s, void*) {
                const pa_stream_state_t state = pulse().stream_get_state(s);
                if (state == PA_STREAM_READY) {
                    pulse().stream_disconnect(s);
                } else if (!PA_STREAM_IS_GOOD(state)) {
                    pulse().stream_set_state_callback(s, nullptr, nullptr);
                    pulse().stream_unref(s);
                }
            },
            nullptr);
        stream = nullptr;
        return;
    }
    pulse().stream_set_state_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pulse().stream_get_state(stream)))
        pulse().stream_disconnect(stream);
    pulse().stream_unref(stream);
    stream = nullptr;
}

pa_context* newPulseContext(pa_threaded_mainloop* mainloop, const char* clientName,
                            pa_context_notify_cb_t onState, void* userdata) {
    pa_proplist* props = pulse().proplist_new();
    pulse().proplist_sets(props, PA_PROP_APPLICATION_NAME, "Phonoquillatix");
    pulse().proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "phonoquillatix");
    pa_context* context = pulse().context_new_with_proplist(
        pulse().threaded_mainloop_get_api(mainloop), clientName, props);
    pulse().proplist_free(props);
    if (context)
        pulse().context_set_state_callback(context, onState, userdata);
    return context;
}

void releasePulseContext(pa_context*& context) {
    if (!context)
        return;
    pulse().context_set_state_callback(context, nullptr, nullptr);
    pulse().context_set_subscribe_callback(context, nullptr, nullptr);
    pulse().context_disconnect(context);
    pulse().context_unref(context);
    context = nullptr;
}

} // namespace platform
