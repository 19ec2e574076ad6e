/*
 * Names the further files of a long take and reads the byte limit that can be set for each file.
 */
#include "core/TakeSeries.h"

namespace core {

QString SeriesPartName(const QString& first, int number) {
    const QString suffix = QStringLiteral(" (%1)").arg(number);
    const QString extension = QStringLiteral(".wav");
    // The extension keeps its own spelling: "Take.WAV" with 2 gives "Take (2).WAV".
    if (first.endsWith(extension, Qt::CaseInsensitive))
        return first.left(first.size() - extension.size()) + suffix + first.right(extension.size());
    return first + suffix;
}

std::optional<std::uint64_t> ParseWavLimit(const QByteArray& text) {
    const QByteArray digits = text.trimmed();
    if (digits.isEmpty())
        return std::nullopt;
    // Signs and inner blanks are refused here, which leaves ok to catch counts beyond 64 bits.
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    bool ok = false;
    const std::uint64_t bytes = digits.toULongLong(&ok);
    if (!ok || bytes == 0)
        return std::nullopt;
    return bytes;
}

} // namespace core
