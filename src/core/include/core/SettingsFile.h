#pragma once
// The rules of the settings file that need no window: its text encoding and lines, the
// "KEY=value" split, the comma-ended fields, the integer conversion and the last file's split.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace core {

// How a settings file's text is stored: in the locale's encoding without a mark, or in a
// Unicode encoding that starts with its byte-order mark.
enum class TextEncoding { Locale, Utf8, Utf16LE, Utf16BE };

struct DecodedText {
    TextEncoding encoding = TextEncoding::Locale;
    QStringList lines;
};

// A file's bytes as lines. The byte-order mark, when there is one, chooses the encoding and is
// not part of the text; other files are in the locale's encoding. Malformed bytes become
// U+FFFD and never fail. CR LF, a lone CR and a lone LF end a line; the last needs no end,
// unless `cut`: the bytes are only the start of the file, and a last line without its end is
// dropped, since the rest of it was not read.
DecodedText DecodeTextLines(const QByteArray& bytes, bool cut = false);

// How much of a settings file is read. The program writes a few hundred bytes; a file much
// larger is damage or junk, and reading all of it (every line may move the window or switch
// its style) would hold up the start for minutes.
constexpr qsizetype SettingsFileReadLimit = 64 * 1024;

// Lines in `encoding`, with its byte-order mark, each ended by CR LF.
QByteArray EncodeTextLines(const QStringList& lines, TextEncoding encoding);

// A line split at its first "=": the key keeps the "=". Nothing when the line has no "=" or
// begins with it.
struct SettingLine {
    QString key;
    QString value;
};
std::optional<SettingLine> SplitSettingLine(const QString& line);

// The fields of a value, each ended by a comma. After each field only the 100 characters that
// follow its comma are kept, so a field further on that is that long never ends.
class SettingFields {
  public:
    explicit SettingFields(QString value) : remainder_(std::move(value)) {}
    // The next field; nothing once the remainder holds no comma.
    std::optional<QString> next();

  private:
    QString remainder_;
};

// A decimal integer within 32 bits, after optional leading blanks and an optional sign. Any
// other character, a trailing blank or a hexadecimal form included, fails.
std::optional<std::int32_t> SettingToInt(const QString& text);

// A LASTFILE value as the folder field's text and the file name without its extension.
struct LastFileParts {
    QString folder;
    QString name;
};
LastFileParts SplitLastFile(const QString& value);

} // namespace core
