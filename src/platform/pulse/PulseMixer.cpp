// The sound server seen as one mixer device: a playback destination whose source lines are the
// output devices, and a recording destination whose source lines are the capture devices, with
// an input selector that points at the default source.
#include "platform/Errors.h"
#include "platform/pulse/PulseContext.h"
#include "platform/pulse/PulseDevices.h"
#include "platform/pulse/PulseServer.h"

#include <algorithm>

namespace platform {

namespace {

std::vector<core::MixerControl> lineControls(const PulseDeviceInfo& d) {
    core::MixerControl volume;
    volume.type = core::MixerControlType::Volume;
    volume.values = d.volume;
    core::MixerControl mute;
    mute.type = core::MixerControlType::Mute;
    mute.values = {d.mute ? 1 : 0};
    return {volume, mute};
}

// Line identifiers: destinations by their index, source lines by destination and position.
std::uint32_t sourceLineId(std::size_t destination, std::size_t source) {
    return std::uint32_t((source + 1) << 16 | destination);
}

std::vector<core::MixerDestination> destinationsOf(const PulseServerState& s) {
    std::vector<core::MixerDestination> out;
    auto addDestination = [&](std::uint32_t target, const QString& name,
                              const std::vector<PulseDeviceInfo>& devices) {
        if (devices.empty())
            return;
        core::MixerDestination d;
        const std::size_t di = out.size();
        d.Data.dwLineID = std::uint32_t(di);
        d.Data.targetType = target;
        d.Data.szName = name;
        core::MixerControl selector;
        selector.type = core::MixerControlType::Mux;
        for (std::size_t i = 0; i < devices.size(); ++i) {
            core::MixerConnection line;
            line.Data.dwLineID = sourceLineId(di, i);
            line.Data.szName = cutName(devices[i].description, 63);
            line.Controls = lineControls(devices[i]);
            d.Connections.push_back(line);
            selector.items.push_back(
                {line.Data.dwLineID, line.Data.szName, devices[i].name == s.defaultSource ? 1 : 0});
        }
        if (target == core::MIXERLINE_TARGETTYPE_WAVEIN)
            d.Controls.push_back(selector);
        out.push_back(std::move(d));
    };
    addDestination(core::MIXERLINE_TARGETTYPE_WAVEOUT, QStringLiteral("Playback"), s.sinks);
    addDestination(core::MIXERLINE_TARGETTYPE_WAVEIN, QStringLiteral("Recording"), s.sources);
    return out;
}

class PulseMixer final : public AudioMixer {
  public:
    // The server is the one mixer, selected at once when it is connected. Both read what the
    // connection already knows; neither waits on the server.
    explicit PulseMixer(std::shared_ptr<PulseServer> server) : server_(std::move(server)) {
        server_->waitUntilSettled(2000);
        const PulseServerState s = server_->state();
        if (s.connected) {
            count_ = 1;
            id_ = 0;
            read(s);
        }
    }
    int MixerCount() const override { return count_; }
    int MixerId() const override { return id_; }
    void setMixerId(int m) override {
        if (m < 0 || m >= count_)
            return;
        id_ = m;
        destinations_.clear();
        const PulseServerState s = server_->state();
        if (s.connected)
            read(s);
    }
    QString ProductName() const override { return productName_; }
    const std::vector<core::MixerDestination>& Destinations() const override {
        return destinations_;
    }
    bool GetVolume(int aDestination, int aConnection, int& leftVol, int& rightVol, int& mute,
                   bool& stereo, bool& volDisabled, bool& muteDisabled,
                   bool& muteIsSelect) override {
        return core::ReadMixerVolume(destinations_, aDestination, aConnection, leftVol, rightVol,
                                     mute, stereo, volDisabled, muteDisabled, muteIsSelect);
    }

  private:
    void read(const PulseServerState& s) {
        productName_ = s.serverName + QLatin1Char(' ') + s.serverVersion;
        destinations_ = destinationsOf(s);
    }

    std::shared_ptr<PulseServer> server_;
    int count_ = 0;
    int id_ = -1;
    QString productName_;
    std::vector<core::MixerDestination> destinations_;
};

} // namespace

std::unique_ptr<AudioMixer> makePulseMixer(std::shared_ptr<PulseServer> server) {
    return std::make_unique<PulseMixer>(std::move(server));
}

} // namespace platform
