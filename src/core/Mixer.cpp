/*
 * Reads one mixer line's volume and mute state from a list of destinations, and finds the list
 * entry that stands for the selected source line. Both functions work only on what they are passed
 * and keep no state between calls.
 */
#include "core/Mixer.h"

#include <algorithm>

namespace core {

// False means only that the destination does not exist. An unknown connection returns true with
// both controls disabled and their values at -1.
bool ReadMixerVolume(const std::vector<MixerDestination>& destinations, int aDestination,
                     int aConnection, int& leftVol, int& rightVol, int& mute, bool& stereo,
                     bool& volDisabled, bool& muteDisabled, bool& muteIsSelect) {
    // Set before any check, so the early returns leave every output defined.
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

    // A source selector belongs to the destination, not to the line. If one has an item for this
    // line, that item's value stands in for the mute, and `muteIsSelect` tells the caller so.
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

    // The first control of each kind that has values counts. A single value serves both sides:
    // {40} gives left 40, right 40 and `stereo` false. A mute value taken from a selector above is
    // kept, because the line's own mute is read only while `mute` is still -1.
    bool volumeSeen = false, muteSeen = false;
    for (const MixerControl& c : line.Controls) {
        if (c.type == MixerControlType::Volume && !volumeSeen && !c.values.empty()) {
            volumeSeen = true;
            leftVol = c.values[0];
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

std::optional<int> MatchSourceEntry(const QStringList& entries, const QStringList& lineNames,
                                    const std::function<bool(int)>& selected) {
    // The entry that carries a selected line's whole name (both as far as the list holds
    // names) wins; names that only share their beginnings would otherwise pick the first.
    for (int i = 0; i < entries.size(); ++i) {
        const QString entry = entries.at(i).left(SourceNameLength);
        for (int c = 0; c < int(lineNames.size()); ++c) {
            if (lineNames.at(c).left(SourceNameLength) == entry && selected(c))
                return i;
        }
    }

    // Otherwise the first five characters decide.
    for (int i = 0; i < entries.size(); ++i) {
        // Here "Line In" and "Line Out" both shorten to "Line ", so the earlier entry wins.
        const QString entry = entries.at(i).left(5);
        for (int c = 0; c < int(lineNames.size()); ++c) {
            if (lineNames.at(c).left(5) == entry && selected(c))
                return i;
        }
    }
    return std::nullopt;
}

} // namespace core
