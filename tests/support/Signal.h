#pragma once
// Measures on captured sound that hold on both servers, whatever blocks they drop now and then.
#include <vector>

// The pitch of a tone from its zero crossings, in Hz; samples are in [-1, 1].
double zeroCrossingFrequency(const std::vector<double>& samples, int rate);
