#include "platform/pulse/PulseContext.h"

namespace platform {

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

} // namespace platform
