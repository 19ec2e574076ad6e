#pragma once
// Mending a WAV file whose header lags behind its sound, on disk.
#include "core/WavHeader.h"

#include <QString>

namespace platform {

// Writes the repair of PlanWavRepair into the file. Returns true when the file was changed,
// false when it needed nothing; throws IOError when it cannot be read or written.
bool RepairWavFile(const QString& path);

} // namespace platform
