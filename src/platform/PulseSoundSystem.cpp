#include "platform/Errors.h"
#include "platform/PulseContext.h"
#include "platform/SystemParts.h"

// Placeholders until the devices are built on libpulse.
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

class PulseReplayDevice final : public ReplayDevice {
public:
    void setDeviceTypeAutoSelect() override {}
    void setFileName(const QString& name) override { name_ = name; }
    QString fileName() const override { return name_; }
    void Open() override { throw DeviceError(SoundServerNotRunning); }
    void Play() override { throw DeviceError(QStringLiteral("The device is not open.")); }
    void Stop() override { throw DeviceError(QStringLiteral("The device is not open.")); }
    void Close() override {}
    TMPModes Mode() const override { return TMPModes::mpNotReady; }

private:
    QString name_;
};

class PulseAudioIn final : public AudioIn {
public:
    bool Start() override {
        ErrorMessage = SoundServerNotRunning;
        return false;
    }
    void StopAtOnce() override { Active = false; }
};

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

class PulseSoundSystem final : public SoundSystem {
public:
    std::unique_ptr<RecordingDevice> createRecordingDevice() override {
        return std::make_unique<PulseRecordingDevice>();
    }
    std::unique_ptr<ReplayDevice> createReplayDevice() override {
        return std::make_unique<PulseReplayDevice>();
    }
    std::unique_ptr<AudioIn> createAudioIn() override { return std::make_unique<PulseAudioIn>(); }
    std::unique_ptr<AudioMixer> createAudioMixer() override {
        return std::make_unique<PulseMixer>();
    }
    int waveInGetNumDevs() override { return 0; }
    QString waveInDeviceName(int) override { return {}; }
};

} // namespace

std::unique_ptr<SoundSystem> makeSoundSystem() { return std::make_unique<PulseSoundSystem>(); }

} // namespace platform
