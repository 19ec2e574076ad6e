#pragma once
// The libpulse-backed devices, one file each.
#include "platform/Sound.h"

namespace platform {

class PulseServer;

std::unique_ptr<RecordingDevice> makePulseRecordingDevice();
std::unique_ptr<ReplayDevice> makePulseReplayDevice();
// The meter finds its wave-input device in the connection's list.
std::unique_ptr<AudioIn> makePulseAudioIn(std::shared_ptr<PulseServer> server);

} // namespace platform
