/*
 * Supplies a recording device that never opens: open() throws the sound-server error without
 * contacting a server, and isOpen() stays false. The file name is simply kept and handed back, and
 * the remaining calls do nothing, in whatever order they come.
 */
#include "platform/Errors.h"
#include "platform/PulseContext.h"
#include "platform/PulseDevices.h"

// Placeholder until the recorder is built on libpulse.
namespace platform {
namespace {
class PulseRecordingDevice final : public RecordingDevice {
public:
    void setDeviceTypeAutoSelect() override {}
    void setFileName(const QString& name) override { name_ = name; }
    QString fileName() const override { return name_; }
    void open() override { throw DeviceError(SoundServerNotRunning); }
    void startRecording() override {}
    void stop() override {}
    void save() override {}
    void close() override {}
    bool isOpen() const override { return false; }

private:
    QString name_;
};
} // namespace
std::unique_ptr<RecordingDevice> makePulseRecordingDevice() {
    return std::make_unique<PulseRecordingDevice>();
}
} // namespace platform
