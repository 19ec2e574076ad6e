#pragma once
// The libpulse-backed devices, one file each.
#include "platform/Sound.h"

namespace platform {

class PulseServer;

std::unique_ptr<RecordingDevice> makePulseRecordingDevice();
std::unique_ptr<Player> makePulseReplayDevice();
std::unique_ptr<MeterCapture> makePulseAudioIn(std::shared_ptr<PulseServer> server,
                                               const MeterCapture::Settings& settings);

} // namespace platform
