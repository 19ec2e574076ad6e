#pragma once
// The WAV header as the sound server sees it: the layout itself lives in core.
#include "core/WavHeader.h"
