#pragma once
// The libpulse-backed devices, one file each.
#include "platform/Sound.h"

#include <memory>

namespace platform {

class PulseServer;

// Every device works on the process's one connection, `server`.
std::unique_ptr<RecordingDevice> makePulseRecordingDevice(std::shared_ptr<PulseServer> server);
std::unique_ptr<ReplayDevice> makePulseReplayDevice(std::shared_ptr<PulseServer> server);
// The meter also finds its wave-input device in the connection's list.
std::unique_ptr<AudioIn> makePulseAudioIn(std::shared_ptr<PulseServer> server);

} // namespace platform
