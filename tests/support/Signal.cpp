#include "Signal.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

// Over the sounding part only, so that a gap in the source does not skew it; the median of
// tenth-of-a-second windows, so that a block the server drops now and then does not either.
double zeroCrossingFrequency(const std::vector<double>& x, int rate) {
    std::vector<double> windows;
    const std::size_t window = std::size_t(rate) / 10;
    for (std::size_t start = 1; start + window <= x.size(); start += window) {
        int crossings = 0;
        std::size_t sounding = 0;
        for (std::size_t i = start; i < start + window; ++i) {
            crossings += (x[i - 1] < 0) != (x[i] < 0);
            sounding += std::abs(x[i]) >= 0.02 || std::abs(x[i - 1]) >= 0.02;
        }
        if (sounding > window / 2)
            windows.push_back(crossings / 2.0 / (double(sounding) / rate));
    }
    if (windows.empty())
        return 0;
    std::nth_element(windows.begin(), windows.begin() + windows.size() / 2, windows.end());
    return windows[windows.size() / 2];
}
