#include "core/LevelMeter.h"

#include <cmath>

namespace core {

int MeterPosition(std::int32_t peak) {
    // Single precision on purpose: the bar's scale was set by this very division.
    const float percent = float(peak * 100) / 36768.0f;
    return int(std::nearbyintf(percent)); // the default rounding mode sends halves to even
}

std::int32_t MeterFirstStep() {
    std::int32_t m = 0;
    while (MeterPosition(m) == 0)
        ++m;
    return m;
}

} // namespace core
