/*
 * Supplies a replay device that remembers a file name but refuses to open, so its mode stays not
 * ready and playing or stopping ends in a DeviceError.
 */
#include "platform/Errors.h"
#include "platform/PulseContext.h"
#include "platform/PulseDevices.h"

// Placeholder until the player is built on libpulse.
namespace platform {
namespace {
class PulseReplayDevice final : public ReplayDevice {
public:
    void setDeviceTypeAutoSelect() override {}
    void setFileName(const QString& name) override { name_ = name; }
    QString fileName() const override { return name_; }
    // Throws before any state changes, so a name set earlier is kept and Mode() still answers
    // mpNotReady.
    void Open() override { throw DeviceError(SoundServerNotRunning); }
    void Play() override { throw DeviceError(QStringLiteral("The device is not open.")); }
    void Stop() override { throw DeviceError(QStringLiteral("The device is not open.")); }
    void Close() override {}
    TMPModes Mode() const override { return TMPModes::mpNotReady; }

private:
    QString name_;
};
} // namespace
std::unique_ptr<ReplayDevice> makePulseReplayDevice() {
    return std::make_unique<PulseReplayDevice>();
}
} // namespace platform
