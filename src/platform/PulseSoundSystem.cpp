/*
 * Puts the pulse devices behind the SoundSystem interface by forwarding each request to one
 * factory or query function, with no state kept between calls.
 */
#include "platform/PulseDevices.h"
#include "platform/SystemParts.h"

namespace platform {
namespace {

class PulseSoundSystem final : public SoundSystem {
public:
    std::unique_ptr<RecordingDevice> createRecordingDevice() override {
        return makePulseRecordingDevice();
    }
    std::unique_ptr<ReplayDevice> createReplayDevice() override { return makePulseReplayDevice(); }
    std::unique_ptr<AudioIn> createAudioIn() override { return makePulseAudioIn(); }
    std::unique_ptr<AudioMixer> createAudioMixer() override { return makePulseMixer(); }
    int waveInGetNumDevs() override { return pulseWaveInDeviceCount(); }
    // No device list is kept here: the count and a name come from separate calls, so nothing in
    // this class ties i to an earlier count.
    QString waveInDeviceName(int i) override { return pulseWaveInDeviceName(i); }
};

} // namespace

std::unique_ptr<SoundSystem> makeSoundSystem() { return std::make_unique<PulseSoundSystem>(); }

} // namespace platform
