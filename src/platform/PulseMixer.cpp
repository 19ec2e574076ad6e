// The sound server seen as one mixer device: a playback destination whose source lines are the
// output devices, and a recording destination whose source lines are the capture devices, with
// an input selector that points at the default source. Also the wave-input device list.
#include "platform/Errors.h"
#include "platform/PulseContext.h"
#include "platform/PulseDevices.h"

#include <algorithm>
#include <mutex>
#include <optional>

namespace platform {

// Works on the given list alone and does not contact the server. The outputs are first set to
// "nothing known" (-1 and disabled). An unknown destination returns false, whereas an unknown
// connection in a valid destination returns true with those values left in place.
bool ReadMixerVolume(const std::vector<MixerDestination>& destinations, int aDestination,
                     int aConnection, int& leftVol, int& rightVol, int& mute, bool& stereo,
                     bool& volDisabled, bool& muteDisabled, bool& muteIsSelect) {
    stereo = false;
    muteDisabled = true;
    volDisabled = true;
    leftVol = rightVol = mute = -1;
    muteIsSelect = false;
    if (aDestination < 0 || std::size_t(aDestination) >= destinations.size())
        return false;
    const MixerDestination& destination = destinations[std::size_t(aDestination)];
    if (aConnection < 0 || std::size_t(aConnection) >= destination.Connections.size())
        return true;
    const MixerConnection& line = destination.Connections[std::size_t(aConnection)];

    // A selector that lists this line takes the place of its mute: the mute output then carries
    // the item's value, 1 for the selected line and 0 for the others, and muteIsSelect tells the
    // caller which meaning applies.
    for (const MixerControl& c : destination.Controls) {
        if (c.type != MixerControlType::Mux)
            continue;
        const auto item = std::find_if(c.items.begin(), c.items.end(), [&](const auto& i) {
            return i.lineID == line.Data.dwLineID;
        });
        if (item != c.items.end()) {
            mute = item->value;
            muteDisabled = c.disabled;
            muteIsSelect = true;
            break;
        }
    }

    bool volumeSeen = false, muteSeen = false;
    // The first volume and the first mute control that have values count; later ones are passed
    // over. The test for -1 keeps a selector value found above from being overwritten by the
    // line's own mute.
    for (const MixerControl& c : line.Controls) {
        if (c.type == MixerControlType::Volume && !volumeSeen && !c.values.empty()) {
            volumeSeen = true;
            leftVol = c.values[0];
            // A single channel is reported on both sides, with stereo false. Channels after the
            // second are not reported.
            rightVol = c.values.size() > 1 ? c.values[1] : c.values[0];
            stereo = c.values.size() > 1;
            volDisabled = c.disabled;
        } else if (c.type == MixerControlType::Mute && !muteSeen && mute == -1 &&
                   !c.values.empty()) {
            muteSeen = true;
            mute = c.values[0] ? 1 : 0;
            muteDisabled = c.disabled;
        }
    }
    return true;
}

namespace {

// What one visit to the server reads.
struct ServerDevice {
    std::uint32_t index = 0;
    QByteArray name;
    QString description;
    bool monitor = false;
    std::vector<int> volume; // per channel, 0 to 65535
    bool mute = false;
};

struct ServerSnapshot {
    QString productName;
    QByteArray defaultSource;
    std::vector<ServerDevice> sinks, sources;
};

// The name fields of mixer lines and devices have a fixed size; never split a surrogate pair.
QString cut(const QString& text, int length) {
    // Lengths count UTF-16 units. With length 31 and a surrogate pair in units 31 and 32, left()
    // ends in the high half, which is dropped, leaving 30 units.
    if (text.size() <= length)
        return text;
    QString s = text.left(length);
    if (!s.isEmpty() && s.back().isHighSurrogate())
        s.chop(1);
    return s;
}

// Scales each channel so that PA_VOLUME_NORM (65536) becomes 65535: 32768 gives 32767, and
// anything amplified above the norm is capped at 65535. The product needs 64 bits, since 65536 *
// 65535 is already close to the 32-bit limit.
std::vector<int> mixerVolume(const pa_cvolume& v) {
    std::vector<int> out;
    for (unsigned i = 0; i < v.channels; ++i)
        out.push_back(int(
            std::min<std::uint64_t>(65535, std::uint64_t(v.values[i]) * 65535 / PA_VOLUME_NORM)));
    return out;
}

// User data for the callbacks below. It lives on readServer's stack, which suffices because
// readServer waits for each request before it sends the next or returns.
struct Visit {
    PulseContext* pulse;
    ServerSnapshot* snapshot;
};

// A template because sinks and sources have separate info types with the same field names. The
// strings are copied, as libpulse keeps the info valid only during the callback.
template <class Info> ServerDevice deviceOf(const Info* i, bool monitor) {
    ServerDevice d;
    d.index = i->index;
    d.name = QByteArray(i->name ? i->name : "");
    d.description = QString::fromUtf8(i->description ? i->description : "");
    d.monitor = monitor;
    d.volume = mixerVolume(i->volume);
    d.mute = i->mute != 0;
    return d;
}

// Reads the server's name, its default source and its devices; nullopt when no server answers.
std::optional<ServerSnapshot> readServer() {
    std::unique_ptr<PulseContext> pulse;
    try {
        pulse = PulseContext::connect("Phonoquillatix mixer", 2000);
    } catch (const DeviceError&) {
        return std::nullopt;
    }
    ServerSnapshot snapshot;
    Visit visit{pulse.get(), &snapshot};
    // Declared after pulse, so the lock is released before the connection is destroyed.
    std::lock_guard lock(*pulse);
    pa_context* c = pulse->context();
    // The requests run one at a time, and the first that fails skips the rest. A partial snapshot
    // is then discarded.
    const bool ok =
        pulse->waitFor(pa_context_get_server_info(
            c,
            [](pa_context*, const pa_server_info* i, void* v) {
                auto* visit = static_cast<Visit*>(v);
                if (i) {
                    visit->snapshot->productName =
                        QString::fromUtf8(i->server_name ? i->server_name : "") + QLatin1Char(' ') +
                        QString::fromUtf8(i->server_version ? i->server_version : "");
                    visit->snapshot->defaultSource =
                        QByteArray(i->default_source_name ? i->default_source_name : "");
                }
                visit->pulse->signal();
            },
            &visit)) &&
        pulse->waitFor(pa_context_get_sink_info_list(
            c,
            [](pa_context*, const pa_sink_info* i, int eol, void* v) {
                auto* visit = static_cast<Visit*>(v);
                // A list callback comes once per device with eol 0, then once more with no device.
                // Only that last call wakes the waiter.
                if (eol == 0 && i)
                    visit->snapshot->sinks.push_back(deviceOf(i, false));
                else
                    visit->pulse->signal();
            },
            &visit)) &&
        pulse->waitFor(pa_context_get_source_info_list(
            c,
            [](pa_context*, const pa_source_info* i, int eol, void* v) {
                auto* visit = static_cast<Visit*>(v);
                if (eol == 0 && i)
                    visit->snapshot->sources.push_back(
                        deviceOf(i, i->monitor_of_sink != PA_INVALID_INDEX));
                else
                    visit->pulse->signal();
            },
            &visit));
    if (!ok)
        return std::nullopt;
    // Positions in these lists become line identifiers and wave-input numbers, so they follow the
    // server's index and not the order of arrival.
    for (auto* list : {&snapshot.sinks, &snapshot.sources})
        std::sort(list->begin(), list->end(),
                  [](const ServerDevice& a, const ServerDevice& b) { return a.index < b.index; });
    return snapshot;
}

std::vector<MixerControl> lineControls(const ServerDevice& d) {
    MixerControl volume;
    volume.type = MixerControlType::Volume;
    volume.values = d.volume;
    MixerControl mute;
    mute.type = MixerControlType::Mute;
    mute.values = {d.mute ? 1 : 0};
    return {volume, mute};
}

// Line identifiers: destinations by their index, source lines by destination and position.
std::uint32_t sourceLineId(std::size_t destination, std::size_t source) {
    // Source 0 of destination 1 gives 1 << 16 | 1 = 65537. Adding one to the source keeps the
    // upper half non-zero, so a source line never shares an identifier with a destination, whose
    // identifiers are small.
    return std::uint32_t((source + 1) << 16 | destination);
}

std::vector<MixerDestination> destinationsOf(const ServerSnapshot& s) {
    std::vector<MixerDestination> out;
    auto addDestination = [&](std::uint32_t target, const QString& name,
                              const std::vector<ServerDevice>& devices) {
        // A destination without devices is left out and takes no number: with no sinks, Recording
        // becomes destination 0.
        if (devices.empty())
            return;
        MixerDestination d;
        const std::size_t di = out.size();
        d.Data.dwLineID = std::uint32_t(di);
        d.Data.targetType = target;
        d.Data.szName = name;
        MixerControl selector;
        selector.type = MixerControlType::Mux;
        for (std::size_t i = 0; i < devices.size(); ++i) {
            MixerConnection line;
            line.Data.dwLineID = sourceLineId(di, i);
            line.Data.szName = cut(devices[i].description, 63);
            line.Controls = lineControls(devices[i]);
            d.Connections.push_back(line);
            selector.items.push_back(
                {line.Data.dwLineID, line.Data.szName, devices[i].name == s.defaultSource ? 1 : 0});
        }
        // Only the recording side gets the selector, so ReadMixerVolume reports selection for
        // capture lines and the real mute for playback lines.
        if (target == MIXERLINE_TARGETTYPE_WAVEIN)
            d.Controls.push_back(selector);
        out.push_back(std::move(d));
    };
    addDestination(MIXERLINE_TARGETTYPE_WAVEOUT, QStringLiteral("Playback"), s.sinks);
    addDestination(MIXERLINE_TARGETTYPE_WAVEIN, QStringLiteral("Recording"), s.sources);
    return out;
}

// Answers from the destinations read at the last visit, so GetVolume shows changes on the server
// only after setMixerId has read it again. Without a server at construction the count stays 0 and
// the identifier -1.
class PulseMixer final : public AudioMixer {
  public:
    // The server is the one mixer, selected at once when it answers.
    PulseMixer() {
        if (const auto s = readServer()) {
            count_ = 1;
            id_ = 0;
            productName_ = s->productName;
            destinations_ = destinationsOf(*s);
        }
    }
    int MixerCount() const override { return count_; }
    int MixerId() const override { return id_; }
    // With a count of 1 only 0 is accepted, and setting it again serves as a refresh. If no server
    // answers this time, the destinations stay empty and the earlier product name remains.
    void setMixerId(int m) override {
        if (m < 0 || m >= count_)
            return;
        id_ = m;
        destinations_.clear();
        if (const auto s = readServer()) {
            productName_ = s->productName;
            destinations_ = destinationsOf(*s);
        }
    }
    QString ProductName() const override { return productName_; }
    const std::vector<MixerDestination>& Destinations() const override { return destinations_; }
    bool GetVolume(int aDestination, int aConnection, int& leftVol, int& rightVol, int& mute,
                   bool& stereo, bool& volDisabled, bool& muteDisabled,
                   bool& muteIsSelect) override {
        return ReadMixerVolume(destinations_, aDestination, aConnection, leftVol, rightVol, mute,
                               stereo, volDisabled, muteDisabled, muteIsSelect);
    }

  private:
    int count_ = 0;
    int id_ = -1;
    QString productName_;
    std::vector<MixerDestination> destinations_;
};

// The wave-input list as last counted: names are asked by number after the count, so they
// come from the same reading of the server.
struct WaveInDevice {
    QByteArray source;
    QString name;
};
// Guards the two variables below.
std::mutex waveInMutex;
std::vector<WaveInDevice> waveInDevices;
// Tells a list that was counted and found empty from one never counted.
bool waveInCounted = false;

// Replaces the whole list, and with it the meaning of the numbers. Monitors of outputs are left
// out unless one is the default source. With no server the list becomes empty and the count 0.
int countWaveIn() {
    std::vector<WaveInDevice> devices;
    if (const auto s = readServer()) {
        for (const ServerDevice& d : s->sources)
            if (!d.monitor || d.name == s->defaultSource)
                devices.push_back({d.name, cut(d.description, 31)});
    }
    // Taken only after the visit to the server, so other threads are not held up while it answers.
    std::lock_guard lock(waveInMutex);
    waveInDevices = std::move(devices);
    waveInCounted = true;
    return int(waveInDevices.size());
}

// Counts first if nobody has yet. The lock is dropped before countWaveIn, which takes the same
// non-recursive mutex. The result is a copy, so a later recount cannot invalidate it.
std::optional<WaveInDevice> waveInDevice(int i) {
    bool counted;
    {
        std::lock_guard lock(waveInMutex);
        counted = waveInCounted;
    }
    if (!counted)
        countWaveIn();
    std::lock_guard lock(waveInMutex);
    if (i >= 0 && std::size_t(i) < waveInDevices.size())
        return waveInDevices[std::size_t(i)];
    return std::nullopt;
}

} // namespace

// The constructor visits the server, so this call can block while a silent one runs into the 2000
// ms time-out.
std::unique_ptr<AudioMixer> makePulseMixer() {
    return std::make_unique<PulseMixer>();
}

// Reads the server on every call and renumbers the devices; the name and source lookups then refer
// to this count.
int pulseWaveInDeviceCount() {
    return countWaveIn();
}

// A number out of range, negative included, gives a null string.
QString pulseWaveInDeviceName(int i) {
    const auto d = waveInDevice(i);
    return d ? d->name : QString();
}

// The source a wave-input device number stands for; empty when there is no such device.
QByteArray pulseWaveInSourceName(int i) {
    const auto d = waveInDevice(i);
    return d ? d->source : QByteArray();
}

} // namespace platform
