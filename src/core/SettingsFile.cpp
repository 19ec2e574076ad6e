/*
 * Turns a settings file's bytes into lines and back, and applies the text rules for single lines
 * and values. Decoding and encoding share one table of byte-order marks, so the encoding
 * DecodeTextLines reports can be handed to EncodeTextLines to write the file back the same way.
 * Text that breaks a rule comes back as an empty optional, not as an exception.
 */
#include "core/SettingsFile.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace core {

namespace {

struct Mark {
    TextEncoding encoding;
    QByteArray bytes;
    QStringConverter::Encoding converter;
};

const Mark& markOf(TextEncoding encoding) {
    static const Mark marks[] = {
        {TextEncoding::Locale, {}, QStringConverter::System},
        {TextEncoding::Utf8, QByteArray("\xEF\xBB\xBF"), QStringConverter::Utf8},
        {TextEncoding::Utf16LE, QByteArray("\xFF\xFE"), QStringConverter::Utf16LE},
        {TextEncoding::Utf16BE, QByteArray("\xFE\xFF"), QStringConverter::Utf16BE},
    };
    for (const Mark& m : marks) {
        if (m.encoding == encoding)
            return m;
    }
    // The Locale row comes first because it is also the fallback; its mark is empty, so nothing is
    // cut from the bytes.
    return marks[0];
}

} // namespace

DecodedText DecodeTextLines(const QByteArray& bytes, bool cut) {
    DecodedText out;
    // Locale is left out of the search: every byte array starts with its empty mark, so it would
    // match any file.
    for (TextEncoding e : {TextEncoding::Utf8, TextEncoding::Utf16LE, TextEncoding::Utf16BE}) {
        if (bytes.startsWith(markOf(e).bytes)) {
            out.encoding = e;
            break;
        }
    }
    const Mark& mark = markOf(out.encoding);
    // Stateless: an incomplete sequence at the end becomes U+FFFD instead of vanishing.
    // ConvertInitialBom: only the one mark removed here is not text; a second one is.
    QStringDecoder decoder(mark.converter, QStringConverter::Flag::Stateless |
                                               QStringConverter::Flag::ConvertInitialBom);
    const QString text = decoder.decode(QByteArrayView(bytes).sliced(mark.bytes.size()));

    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        out.lines.append(text.mid(start, i - start));
        // CR LF counts as one end: in "a\r\nb" the CR at 1 closes "a", the LF is stepped over and
        // the next line starts at 3.
        if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    // Text that closes with a line end leaves start equal to n, so no empty line is added after
    // it.
    if (start < n && !cut)
        out.lines.append(text.mid(start));
    return out;
}

QByteArray EncodeTextLines(const QStringList& lines, TextEncoding encoding) {
    const Mark& mark = markOf(encoding);
    // The encoder is not asked for a byte-order mark; the table's mark goes in once, ahead of the
    // first line.
    QStringEncoder encoder(mark.converter, QStringConverter::Flag::Stateless);
    QByteArray out = mark.bytes;
    for (const QString& line : lines) {
        out += encoder.encode(line);
        out += encoder.encode(QStringLiteral("\r\n"));
    }
    return out;
}

std::optional<SettingLine> SplitSettingLine(const QString& line) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    // Covers both a missing "=" (-1) and a leading one (0). Later ones stay in the value: "A=b=c"
    // gives "A=" and "b=c".
    if (eq <= 0)
        return std::nullopt;
    return SettingLine{line.left(eq + 1), line.mid(eq + 1)};
}

std::optional<QString> SettingFields::next() {
    const qsizetype comma = remainder_.indexOf(QLatin1Char(','));
    if (comma < 0)
        return std::nullopt;
    // Text after the last comma is never returned: "3,1" yields "3", then nothing.
    QString field = remainder_.left(comma);
    remainder_ = remainder_.mid(comma + 1, 100);
    return field;
}

std::optional<std::int32_t> SettingToInt(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i) == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    // Refuses empty text, blanks alone and a sign without digits.
    if (i == n)
        return std::nullopt;
    std::int64_t magnitude = 0;
    for (; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        magnitude = magnitude * 10 + (c - u'0');
        // Checked at each digit, so a long run of digits cannot overflow the 64-bit sum. The bound
        // is 2147483648 because "-2147483648" is valid; the same magnitude without a minus is
        // refused after the loop.
        if (magnitude > std::int64_t(INT32_MAX) + 1)
            return std::nullopt;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX)
        return std::nullopt;
    return std::int32_t(value);
}

LastFileParts SplitLastFile(const QString& value) {
    // Only "/" separates folders here; every other character, ":" too, belongs to a name.
    const qsizetype slash = value.lastIndexOf(QLatin1Char('/'));
    LastFileParts parts;
    // Without a "/", slash is -1: the folder is empty and the whole value is the name part.
    // "music/a.b.wav" gives the folder "music" and the name "a.b", since only the last dot starts
    // the extension.
    parts.folder = value.left(slash + 1);
    // The folder keeps its closing "/" only when that is the value's first character or follows
    // another "/".
    if (slash > 0 && value.at(slash - 1) != QLatin1Char('/'))
        parts.folder.chop(1);
    const QString namePart = value.mid(slash + 1);
    const qsizetype dot = namePart.lastIndexOf(QLatin1Char('.'));
    parts.name = dot >= 0 ? namePart.left(dot) : namePart;
    return parts;
}

} // namespace core
