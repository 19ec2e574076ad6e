#include "core/LevelMeter.h"

#include <cmath>

namespace core {

BufferPeak PeakOfBuffer(const char* buffer, int size) {
    BufferPeak p;
    const int n = size / 2;
    if (n <= 0)
        return p;
    auto sample = [buffer](int i) {
        const auto lo = static_cast<unsigned char>(buffer[2 * i]);
        const auto hi = static_cast<unsigned char>(buffer[2 * i + 1]);
        return std::int32_t(std::int16_t(std::uint16_t(lo | hi << 8)));
    };
    p.low = p.high = sample(0);
    for (int i = 0; i < n; ++i) {
        const std::int32_t s = sample(i);
        if (s < p.low)
            p.low = s;
        if (s > p.high)
            p.high = s;
    }
    return p;
}

int MeterPosition(std::int32_t tempMax) {
    // Single precision on purpose: the bar's scale was set by this very division.
    const float percent = float(tempMax * 100) / 36768.0f;
    return int(std::nearbyintf(percent)); // the default rounding mode sends halves to even
}

std::int32_t MeterFirstStep() {
    std::int32_t m = 0;
    while (MeterPosition(m) == 0)
        ++m;
    return m;
}

} // namespace core
