#pragma once
// The level meter's arithmetic, kept apart from the window so that it can be checked alone.
#include <cstdint>

namespace core {

// Lowest and highest sample of a buffer of signed 16-bit little-endian samples; an odd last
// byte is ignored. A buffer without a whole sample counts as silence.
struct BufferPeak {
    std::int32_t low = 0;
    std::int32_t high = 0;
    // The larger of `high` and the magnitude of `low`: 0 to 32768.
    std::int32_t magnitude() const { return -low > high ? -low : high; }
};
BufferPeak PeakOfBuffer(const char* buffer, int size);

// The bar position for a peak magnitude: TempMax × 100 / 36768 in single precision, rounded
// to the nearest integer with halves to even; 89 at most for 16-bit input.
int MeterPosition(std::int32_t tempMax);

// The smallest peak magnitude the bar shows as more than nothing: every quieter buffer leaves
// it empty.
std::int32_t MeterFirstStep();

} // namespace core
