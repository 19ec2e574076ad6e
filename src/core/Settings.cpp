#include "core/Settings.h"

#include "core/Version.h"

#include <QStringList>
#include <algorithm>

namespace core {

namespace {

// A text's lines as the settings file has always split them: besides CR, LF and CR LF, the
// paragraph separator U+2029 and the noncharacters U+FDD0 and U+FDD1 end a line too. A name
// holding one is written as lines of their own, never as a bare break inside a line.
QStringList settingsLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c != u'\r' && c != u'\n' && c != u'\u2029' && c != u'\uFDD0' && c != u'\uFDD1')
            continue;
        lines.append(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    lines.append(text.mid(start));
    return lines;
}

// "SETTINGS=top,left,stay on top,record at launch,". A top or left that does not convert
// spoils every later SETTINGS line too: of those only the top is still read.
void readPlacement(Settings& s, const QString& value, bool& conversionFailed) {
    SettingFields fields(value);
    const std::optional<QString> top = fields.next();
    if (!top)
        return;
    if (const std::optional<std::int32_t> y = SettingToInt(*top)) {
        s.top = *y;
    } else {
        conversionFailed = true;
    }
    if (conversionFailed)
        return;
    const std::optional<QString> left = fields.next();
    if (!left)
        return;
    if (const std::optional<std::int32_t> x = SettingToInt(*left)) {
        s.left = *x;
    } else {
        conversionFailed = true;
    }
    if (conversionFailed)
        return;
    const std::optional<QString> stayOnTop = fields.next();
    if (!stayOnTop)
        return;
    // Each "1" turns the style over, as choosing the menu item does.
    if (*stayOnTop == QLatin1String("1"))
        s.stayOnTop = !s.stayOnTop;
    const std::optional<QString> recordAtLaunch = fields.next();
    if (!recordAtLaunch)
        return;
    s.recordAtLaunch = *recordAtLaunch;
    if (s.recordAtLaunch == QLatin1String("1"))
        s.recordAtLaunchTicked = true;
}

// "FORMAT=channels,rate,bits,": row indices. A field that does not convert leaves its list as
// it was; an index outside the list picks none.
void readFormat(Settings& s, const QString& value) {
    SettingFields fields(value);
    for (FormatList list : FormatLists) {
        const std::optional<QString> field = fields.next();
        if (!field)
            break;
        const std::optional<std::int32_t> index = SettingToInt(*field);
        if (!index)
            continue;
        FormatPick& pick = s.pick(list);
        if (FormatValue(list, *index)) {
            pick.row = *index;
            pick.lastRow = *index;
        } else {
            pick.row = -1;
        }
    }
}

} // namespace

Settings Settings::read(QByteArrayView start) {
    const bool cut = start.size() > SettingsFileReadLimit;
    const qsizetype size = std::min(start.size(), SettingsFileReadLimit);
    const DecodedText text = DecodeTextLines(QByteArray::fromRawData(start.data(), size), cut);
    Settings s;
    s.encoding = text.encoding;
    bool conversionFailed = false;
    for (const QString& decoded : text.lines) {
        for (const QString& line : settingsLines(decoded)) {
            const std::optional<SettingLine> setting = SplitSettingLine(line);
            if (!setting)
                continue;
            const QString& key = setting->key;
            const QString& value = setting->value;
            if (key == QLatin1String("SETTINGS=")) {
                readPlacement(s, value, conversionFailed);
            } else if (key == QLatin1String("LASTFILE=")) {
                if (!value.isEmpty())
                    s.lastFile = value;
            } else if (key == QLatin1String("FORMAT=")) {
                readFormat(s, value);
            } else if (key == QLatin1String("OVERWRITE=")) {
                s.notifyIfExists = value == QLatin1String("Y");
            }
        }
    }
    return s;
}

QByteArray Settings::write() const {
    const QLatin1Char comma(',');
    QStringList lines = settingsLines(QStringLiteral("[PHONOQUILLATIX V") +
                                      QLatin1String(ProgramVersion) + QStringLiteral(" DX]"));
    lines += settingsLines(QStringLiteral("SETTINGS=") + QString::number(top.value_or(0)) + comma +
                           QString::number(left.value_or(0)) + comma +
                           (stayOnTop ? QLatin1Char('1') : QLatin1Char('0')) + comma +
                           recordAtLaunch + comma);
    lines += settingsLines(QStringLiteral("LASTFILE=") + lastFile);
    lines += settingsLines(QStringLiteral("FORMAT=%1,%2,%3,")
                               .arg(pick(FormatList::Channels).row)
                               .arg(pick(FormatList::Rate).row)
                               .arg(pick(FormatList::Bits).row));
    lines += settingsLines(notifyIfExists ? QStringLiteral("OVERWRITE=Y")
                                          : QStringLiteral("OVERWRITE=N"));
    return EncodeTextLines(lines, encoding);
}

} // namespace core
