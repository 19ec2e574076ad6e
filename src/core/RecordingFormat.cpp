/*
 * Holds the channel, rate and bit choices as fixed tables, and answers every question about them
 * through one lookup. Offered rows, validity checks and the default format therefore cannot
 * disagree.
 */
#include "core/RecordingFormat.h"

#include <algorithm>

namespace core {

namespace {

// 8-bit samples are unsigned, 16-bit ones signed: the header's bit count says which.
constexpr FormatRow channelRows[] = {{"Mono", 1}, {"Stereo", 2}};
// The settings file stores row indices, not values, so inserting or reordering rows changes what a
// saved FORMAT line means.
constexpr FormatRow rateRows[] = {
    {"8000 Hz", 8000}, {"11025 Hz", 11025}, {"22050 Hz", 22050}, {"44100 Hz", 44100}};
constexpr FormatRow bitRows[] = {{"8   bits", 8}, {"16 bits", 16}};

struct Table {
    std::span<const FormatRow> rows;
    int defaultRow;
};

Table tableOf(FormatList list) {
    switch (list) {
    case FormatList::Channels:
        return {channelRows, 1};
    case FormatList::Rate:
        return {rateRows, 3};
    case FormatList::Bits:
        break;
    }
    // Bits leaves the switch to return here, so every path yields a table.
    return {bitRows, 1};
}

} // namespace

std::span<const FormatRow> FormatRows(FormatList list) {
    return tableOf(list).rows;
}

int DefaultFormatRow(FormatList list) {
    return tableOf(list).defaultRow;
}

// The sign is tested before the cast, which would turn a negative row into a huge index.
std::optional<std::uint32_t> FormatValue(FormatList list, int row) {
    const std::span<const FormatRow> rows = FormatRows(list);
    if (row < 0 || std::size_t(row) >= rows.size())
        return std::nullopt;
    return rows[std::size_t(row)].value;
}

bool FormatListOffers(FormatList list, std::uint32_t value) {
    return std::ranges::any_of(FormatRows(list),
                               [value](const FormatRow& r) { return r.value == value; });
}

WavFormat DefaultRecordingFormat() {
    // Dereferenced unchecked: each default row must lie inside its table. The result is 2
    // channels, 44100 Hz, 16 bits.
    const auto value = [](FormatList list) { return *FormatValue(list, DefaultFormatRow(list)); };
    WavFormat f;
    f.channels = std::uint16_t(value(FormatList::Channels));
    f.sampleRate = value(FormatList::Rate);
    f.bitsPerSample = std::uint16_t(value(FormatList::Bits));
    return f;
}

} // namespace core
