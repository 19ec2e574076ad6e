#pragma once
// A mixer device as the source scan reads it: destinations, their source lines and controls,
// and the rules that read a line's volume and pick the source list's entry from them.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace core {

// The mixer lines of one mixer device, as the source scan reads them.
constexpr std::uint32_t MIXERLINE_TARGETTYPE_WAVEOUT = 1;
constexpr std::uint32_t MIXERLINE_TARGETTYPE_WAVEIN = 2;

struct MixerLineData {
    std::uint32_t dwLineID = 0;
    std::uint32_t targetType = 0; // Target.dwType
    QString szName;               // at most 63 characters
};

// The controls of a line that GetVolume reads.
enum class MixerControlType { Mux, Volume, Mute };

struct MixerControl {
    MixerControlType type = MixerControlType::Volume;
    bool disabled = false;
    // Mux: one item per source line of the destination; value non-zero for the selected one.
    struct Item {
        std::uint32_t lineID = 0;
        QString text;
        int value = 0;
    };
    std::vector<Item> items;
    // Volume: one value per channel, 0 to 65535. Mute: one value, 1 when muted.
    std::vector<int> values;
};

struct MixerConnection {
    MixerLineData Data;
    std::vector<MixerControl> Controls;
};

struct MixerDestination {
    MixerLineData Data;
    std::vector<MixerConnection> Connections;
    std::vector<MixerControl> Controls;
};

// Reads a source line's selection, volume and mute from the controls of its destination and
// its own, as every mixer's GetVolume does. False when the destination does not exist.
bool ReadMixerVolume(const std::vector<MixerDestination>& destinations, int aDestination,
                     int aConnection, int& leftVol, int& rightVol, int& mute, bool& stereo,
                     bool& volDisabled, bool& muteDisabled, bool& muteIsSelect);

// What the source list keeps of a device's name.
constexpr qsizetype SourceNameLength = 31;

// The entry of the source list that names a selected line of `lineNames`: first one that
// carries the line's whole name (both cut to SourceNameLength), else one whose first five
// characters are the line's. `selected(c)` says whether line c is selected; it is asked only
// for lines whose name matches. Nothing when no entry matches a selected line.
std::optional<int> MatchSourceEntry(const QStringList& entries, const QStringList& lineNames,
                                    const std::function<bool(int)>& selected);

} // namespace core
