#pragma once
// The libpulse-backed devices, one file each.
#include "platform/Sound.h"

namespace platform {

std::unique_ptr<RecordingDevice> makePulseRecordingDevice();
std::unique_ptr<ReplayDevice> makePulseReplayDevice();
std::unique_ptr<AudioIn> makePulseAudioIn();
std::unique_ptr<AudioMixer> makePulseMixer();

// The server's capture devices as the wave-input device list sees them.
int pulseWaveInDeviceCount();
QString pulseWaveInDeviceName(int i);

} // namespace platform
