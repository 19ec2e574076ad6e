/*
 * Writes the take note as lines of blank-separated fields and reads it back. Both directions rely
 * on percent-encoded paths: no blank or line break is left in them, so splitting at '\n' and ' '
 * finds the same fields again. The reader takes any version number from 1 up and needs the file,
 * identity and format lines, in any order.
 */
#include "core/TakeNote.h"

#include <QList>

namespace core {

namespace {
const QByteArray Magic = "phonoquillatix take";
constexpr int Version = 2;
} // namespace

QByteArray FormatTakeNote(const TakeNote& n) {
    QByteArray out = Magic + ' ' + QByteArray::number(Version) + '\n';
    // "/" stays readable while a blank becomes %20, so the path remains one field.
    out += "file " + n.file.toUtf8().toPercentEncoding("/") + '\n';
    out += "identity " + QByteArray::number(n.device) + ' ' + QByteArray::number(n.inode) + '\n';
    out += "format " + QByteArray::number(n.channels) + ' ' + QByteArray::number(n.sampleRate) +
           ' ' + QByteArray::number(n.bitsPerSample) + '\n';
    for (const TakeNotePart& p : n.parts) {
        out += "part " + p.file.toUtf8().toPercentEncoding("/") + ' ' +
               QByteArray::number(p.device) + ' ' + QByteArray::number(p.inode) + '\n';
    }
    return out;
}

std::optional<TakeNote> ParseTakeNote(const QByteArray& text) {
    const QList<QByteArray> lines = text.split('\n');
    bool ok = false;
    // The order matters: toInt sets ok before !ok reads it.
    if (lines.isEmpty() || !lines.front().startsWith(Magic + ' ') ||
        lines.front().mid(Magic.size() + 1).toInt(&ok) < 1 || !ok)
        return std::nullopt;
    TakeNote n;
    bool file = false, identity = false, format = false;
    for (const QByteArray& line : lines) {
        const QList<QByteArray> f = line.split(' ');
        // The field count is part of the match, so a known word with too many or too few fields is
        // skipped like an unknown line.
        if (f.size() == 2 && f[0] == "file") {
            n.file = QString::fromUtf8(QByteArray::fromPercentEncoding(f[1]));
            file = !n.file.isEmpty();
        } else if (f.size() == 3 && f[0] == "identity") {
            bool a = false, b = false;
            n.device = f[1].toULongLong(&a);
            n.inode = f[2].toULongLong(&b);
            // A repeated line replaces the earlier values and the flag too, so a later one with a
            // bad number makes the whole note fail.
            identity = a && b;
        } else if (f.size() == 4 && f[0] == "format") {
            bool a = false, b = false, c = false;
            // toUShort fails above 65535 instead of cutting the number to fit.
            n.channels = f[1].toUShort(&a);
            n.sampleRate = f[2].toUInt(&b);
            n.bitsPerSample = f[3].toUShort(&c);
            format = a && b && c;
        } else if (f.size() == 4 && f[0] == "part") {
            bool a = false, b = false;
            TakeNotePart p{QString::fromUtf8(QByteArray::fromPercentEncoding(f[1])),
                           f[2].toULongLong(&a), f[3].toULongLong(&b)};
            // A part the note cannot name exactly is never touched.
            if (a && b && !p.file.isEmpty())
                n.parts.push_back(std::move(p));
        }
    }
    if (!file || !identity || !format)
        return std::nullopt;
    return n;
}

} // namespace core
