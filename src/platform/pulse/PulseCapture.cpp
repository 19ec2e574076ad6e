#include "platform/pulse/PulseCapture.h"

#include <algorithm>
#include <cstdlib>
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

int peakMagnitude(const void* data, std::size_t bytes, bool eightBit) {
    const auto* p = static_cast<const unsigned char*>(data);
    int peak = 0;
    if (eightBit) {
        for (std::size_t i = 0; i < bytes; ++i)
            peak = std::max(peak, std::abs(int(p[i]) - 128));
        return peak * 256;
    }
    for (std::size_t i = 0; i + 1 < bytes; i += 2)
        peak = std::max(peak, std::abs(int(std::int16_t(std::uint16_t(p[i] | p[i + 1] << 8)))));
    return peak;
}

std::uint64_t countFullScale(const void* data, std::size_t bytes, bool eightBit) {
    // Counted in runs short enough for a 16-bit sum: the compiler then checks many samples at
    // once. Every second of a take passes through here.
    constexpr std::size_t Run = 32768;
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint64_t n = 0;
    if (eightBit) {
        for (std::size_t i = 0; i < bytes;) {
            const std::size_t end = std::min(bytes, i + Run);
            std::uint16_t run = 0;
            for (; i < end; ++i)
                run += std::uint16_t(p[i] == 0 || p[i] == 0xFF);
            n += run;
        }
        return n;
    }
    const std::size_t samples = bytes / 2;
    for (std::size_t i = 0; i < samples;) {
        const std::size_t end = std::min(samples, i + Run);
        std::uint16_t run = 0;
        for (; i < end; ++i) {
            // 0x7FFF and 0x8000, the two ends of the scale, are the two values that this maps
            // to 0x4000.
            const auto v = std::uint16_t(p[2 * i] | p[2 * i + 1] << 8);
            run += std::uint16_t(std::uint16_t(v + 1) >> 1 == 0x4000);
        }
        n += run;
    }
    return n;
}

} // namespace platform
