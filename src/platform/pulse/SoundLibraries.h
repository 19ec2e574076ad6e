#pragma once
// libpulse and libsndfile, loaded when the sound server is first wanted rather than as the
// program starts. Linked, they and what they bring (the codec libraries among them) are a good
// part of what the dynamic loader does before main(), and the window needs none of it to appear;
// loaded here, on the thread that connects to the server, the window is drawn meanwhile.
// Calls go through the tables below: `pulse().stream_new(...)` for pa_stream_new(...).
#include <QString>
#include <pulse/pulseaudio.h>
#include <sndfile.h>

namespace platform {

// The libpulse functions the platform calls, each by its name without "pa_" (kept as written:
// the formatter would break a name list into a staircase).
// clang-format off
#define PQX_PULSE_FUNCTIONS(F)                                                                     \
    F(bytes_to_usec) F(channel_map_init_auto) F(channel_map_init_extend) F(channel_map_valid)      \
    F(context_connect) F(context_disconnect) F(context_errno) F(context_get_server_info)           \
    F(context_get_sink_info_list) F(context_get_source_info_by_name)                               \
    F(context_get_source_info_list) F(context_get_state) F(context_new_with_proplist)              \
    F(context_set_state_callback) F(context_set_subscribe_callback) F(context_subscribe)           \
    F(context_unref) F(frame_size) F(gettimeofday) F(operation_cancel) F(operation_get_state)      \
    F(operation_unref) F(proplist_free) F(proplist_new) F(proplist_sets) F(rtclock_now)            \
    F(sample_spec_valid) F(stream_begin_write) F(stream_cancel_write) F(stream_connect_playback)   \
    F(stream_connect_record) F(stream_cork) F(stream_disconnect) F(stream_drain) F(stream_drop)    \
    F(stream_get_context) F(stream_get_device_name) F(stream_get_state)                            \
    F(stream_get_timing_info) F(stream_new) F(stream_peek) F(stream_readable_size)                 \
    F(stream_set_overflow_callback) F(stream_set_read_callback) F(stream_set_state_callback)       \
    F(stream_set_write_callback) F(stream_unref) F(stream_update_timing_info)                      \
    F(stream_writable_size) F(stream_write) F(strerror) F(threaded_mainloop_free)                  \
    F(threaded_mainloop_get_api) F(threaded_mainloop_lock) F(threaded_mainloop_new)                \
    F(threaded_mainloop_set_name) F(threaded_mainloop_signal) F(threaded_mainloop_start)           \
    F(threaded_mainloop_stop) F(threaded_mainloop_unlock) F(threaded_mainloop_wait)                \
    F(timeval_add) F(timeval_load) F(usec_to_bytes)

// The libsndfile functions, each by its name without "sf_".
#define PQX_SNDFILE_FUNCTIONS(F)                                                                   \
    F(close) F(command) F(open_fd) F(readf_float) F(readf_int) F(readf_short) F(seek)
// clang-format on

struct PulseFunctions {
// NOLINTNEXTLINE(bugprone-macro-parentheses): `name` is the member declared
#define PQX_MEMBER(name) decltype(&::pa_##name) name = nullptr;
    PQX_PULSE_FUNCTIONS(PQX_MEMBER)
#undef PQX_MEMBER
};

struct SndfileFunctions {
// NOLINTNEXTLINE(bugprone-macro-parentheses): `name` is the member declared
#define PQX_MEMBER(name) decltype(&::sf_##name) name = nullptr;
    PQX_SNDFILE_FUNCTIONS(PQX_MEMBER)
#undef PQX_MEMBER
};

// Loads both libraries once, whichever thread asks first; a later call waits for that load and
// gives its outcome. The empty text when they are there, else why not.
QString loadSoundLibraries();

// The functions. Any device reaches them only after the connection has loaded them; a program
// that gets here without the libraries ends with the reason, as it would have at its start when
// they were linked.
const PulseFunctions& pulse();
const SndfileFunctions& sndfile();

} // namespace platform
