#pragma once
// The formats a take can be recorded in, as three lists of rows: what each list shows, the index
// the settings file keeps for it, the value a take's header gets, and with that which formats the
// recorder accepts.
#include "core/WavHeader.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace core {

// The three lists, in the order the settings file keeps their indices.
enum class FormatList { Channels, Rate, Bits };
inline constexpr std::array<FormatList, 3> FormatLists = {FormatList::Channels, FormatList::Rate,
                                                          FormatList::Bits};

struct FormatRow {
    const char* label;   // as the list shows it (Latin-1)
    std::uint32_t value; // channels, samples per second or bits per sample
};

// A list's rows in the order shown: a row's index is what the settings file keeps.
std::span<const FormatRow> FormatRows(FormatList list);

// The row whose label a list shows before anything is picked: a take's format then.
int DefaultFormatRow(FormatList list);

// The value of a list's row; nothing for an index outside the list (-1 picks none).
std::optional<std::uint32_t> FormatValue(FormatList list, int row);

// Whether one of a list's rows has this value.
bool FormatListOffers(FormatList list, std::uint32_t value);

// A take's format before anything is picked.
WavFormat DefaultRecordingFormat();

} // namespace core
