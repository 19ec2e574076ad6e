#include "platform/PulseContext.h"
#include "platform/PulseDevices.h"

// Placeholder until the mixer is built on libpulse introspection.
namespace platform {
namespace {
class PulseMixer final : public AudioMixer {
public:
    int MixerCount() const override { return 0; }
    int MixerId() const override { return -1; }
    void setMixerId(int) override {}
    QString ProductName() const override { return {}; }
    const std::vector<MixerDestination>& Destinations() const override { return destinations_; }
    bool GetVolume(int, int, int&, int&, int&, bool&, bool&, bool&, bool&) override {
        return false;
    }

private:
    std::vector<MixerDestination> destinations_;
};
} // namespace
std::unique_ptr<AudioMixer> makePulseMixer() { return std::make_unique<PulseMixer>(); }
int pulseWaveInDeviceCount() { return 0; }
QString pulseWaveInDeviceName(int) { return {}; }
} // namespace platform
