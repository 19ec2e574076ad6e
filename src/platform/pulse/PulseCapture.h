#pragma once
// What the recorder and the level meter share when they capture: the source's own channels and
// the downmix to mono done here rather than by the server, whose mixing rules differ (one
// averages the channels, another adds them at 0.707 each and clips loud input).
#include <cstddef>
#include <cstdint>
#include <pulse/pulseaudio.h>

namespace platform {

// Averages each frame of `channels` samples into one, the way the sound server's own mono
// downmix always did (the sum divided by the count, rounded toward zero). `in` holds `frames`
// whole frames of signed 16-bit or unsigned 8-bit samples; `out` receives `frames` samples and
// may be `in` itself.
void downmixToMono(const void* in, void* out, std::size_t frames, int channels, bool eightBit);

// The largest magnitude among `bytes` of little-endian signed 16-bit or unsigned 8-bit samples,
// on the 16-bit scale: 0 to 32768 (8-bit samples scaled by 256).
int peakMagnitude(const void* data, std::size_t bytes, bool eightBit);

// The samples at either end of the scale in `bytes` of little-endian signed 16-bit or unsigned
// 8-bit samples: those that clipped.
std::uint64_t countFullScale(const void* data, std::size_t bytes, bool eightBit);

} // namespace platform
