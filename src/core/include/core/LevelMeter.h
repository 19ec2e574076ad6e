#pragma once
// The level meter's arithmetic, kept apart from the window so that it can be checked alone.
#include <cstdint>

namespace core {

// The bar position for a peak magnitude (0 to 32768): peak × 100 / 36768 in single precision,
// rounded to the nearest integer with halves to even; 89 at most for 16-bit input.
int MeterPosition(std::int32_t peak);

// The smallest peak magnitude the bar shows as more than nothing: every quieter level leaves it
// empty.
std::int32_t MeterFirstStep();

} // namespace core
