#pragma once
// A take longer than one WAV file can hold goes on into further files named after the first:
// "MyRecord.wav", then "MyRecord (2).wav", "MyRecord (3).wav", ...: the way file managers name
// copies, so that they list the parts in order, after the first.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace core {

// The name of part `number` (2 and up) of a take whose first file is `first`.
QString SeriesPartName(const QString& first, int number);

// The bytes of sound per file set by the test knob PHONOQUILLATIX_WAV_LIMIT: a decimal count of
// bytes, nothing when the text is not a positive whole number. The device rounds it down to
// whole frames and never goes above the format's own limit.
std::optional<std::uint64_t> ParseWavLimit(const QByteArray& text);

} // namespace core
