#include "platform/PulseContext.h"
#include "platform/PulseDevices.h"

// Placeholder until the capture is built on libpulse.
namespace platform {
namespace {
class PulseAudioIn final : public AudioIn {
public:
    bool Start() override {
        ErrorMessage = SoundServerNotRunning;
        return false;
    }
    void StopAtOnce() override { Active = false; }
};
} // namespace
std::unique_ptr<AudioIn> makePulseAudioIn() { return std::make_unique<PulseAudioIn>(); }
} // namespace platform
