#include "platform/pulse/PulseCapture.h"

#include <cstring>

namespace platform {

void downmixToMono(const void* in, void* out, std::size_t frames, int channels, bool eightBit) {
    if (eightBit) {
        const auto* s = static_cast<const std::uint8_t*>(in);
        auto* d = static_cast<std::uint8_t*>(out);
        for (std::size_t f = 0; f < frames; ++f, s += channels) {
            int sum = 0;
            for (int c = 0; c < channels; ++c)
                sum += int(s[c]) - 128;
            d[f] = std::uint8_t(sum / channels + 128);
        }
        return;
    }
    // Samples are little-endian on the wire; read them bytewise so any alignment works.
    const auto* s = static_cast<const unsigned char*>(in);
    auto* d = static_cast<unsigned char*>(out);
    for (std::size_t f = 0; f < frames; ++f) {
        std::int32_t sum = 0;
        for (int c = 0; c < channels; ++c, s += 2)
            sum += std::int16_t(std::uint16_t(s[0] | (s[1] << 8)));
        const auto v = std::uint16_t(std::int16_t(sum / channels));
        d[2 * f] = static_cast<unsigned char>(v & 0xff);
        d[2 * f + 1] = static_cast<unsigned char>(v >> 8);
    }
}

} // namespace platform
