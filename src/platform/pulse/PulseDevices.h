#pragma once
// The libpulse-backed devices, one file each.
#include "platform/Sound.h"

#include <memory>

namespace platform {

class PulseServer;

// Every device works on the process's one connection, `server`.
std::unique_ptr<RecordingDevice> makePulseRecordingDevice(std::shared_ptr<PulseServer> server);
std::unique_ptr<Player> makePulseReplayDevice(std::shared_ptr<PulseServer> server);
std::unique_ptr<MeterCapture> makePulseAudioIn(std::shared_ptr<PulseServer> server,
                                               const MeterCapture::Settings& settings);

} // namespace platform
