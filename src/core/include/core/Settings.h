#pragma once
// What the program keeps between runs, and the settings file that holds it: read from the file's
// bytes, written to them, line for line as every earlier version did.
#include "core/RecordingFormat.h"
#include "core/SettingsFile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace core {

// A format list as the settings left it.
struct FormatPick {
    // The row picked; -1: none.
    int row = -1;
    // The last row the file picked. An index further on that picks no row leaves the list with
    // no pick and no text, while the take keeps this row's value.
    std::optional<int> lastRow;
    bool operator==(const FormatPick&) const = default;
};

struct Settings {
    // The file is written back in the encoding it was read in.
    TextEncoding encoding = TextEncoding::Locale;
    // The window frame's top left corner; a left is only read together with a top.
    std::optional<std::int32_t> top, left;
    bool stayOnTop = false;
    // The record-at-launch field as read: "1" starts a take at the first activation; any other
    // text is kept and written back as it came.
    QString recordAtLaunch = QStringLiteral("0");
    // The menu's tick: set by any "1" read, never taken back by a later line.
    bool recordAtLaunchTicked = false;
    // The last take's file as the user named it, "folder/name.wav"; empty: none.
    QString lastFile;
    // Indexed by FormatList.
    std::array<FormatPick, 3> format;
    // Ask before a take overwrites an existing file.
    bool notifyIfExists = true;

    FormatPick& pick(FormatList list) { return format[std::size_t(list)]; }
    const FormatPick& pick(FormatList list) const { return format[std::size_t(list)]; }
    bool operator==(const Settings&) const = default;

    // The settings held by the start of a file: `start` is its first SettingsFileReadLimit
    // bytes, and one more when the file goes on past them. Never fails: whatever does not parse
    // is left at its default.
    static Settings read(QByteArrayView start);
    // The whole file: a header with this build's version, then SETTINGS, LASTFILE, FORMAT and
    // OVERWRITE, each line ended by CR LF, in `encoding`.
    QByteArray write() const;
};

} // namespace core
