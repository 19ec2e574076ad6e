#include "core/WavHeader.h"

#include <pulse/sample.h>

namespace platform {

// A format the header calls recordable must be one the server accepts.
static_assert(core::MaxWavSampleRate == PA_RATE_MAX);

} // namespace platform
