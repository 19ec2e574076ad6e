#pragma once
// The note a recorder keeps beside its settings while a take runs: which file, which file
// exactly (device and inode, since a name can be given to another file), and the format of the
// header it wrote. A recorder that ends without STOP leaves it behind, and the next start repairs
// that file and no other.
//
// Text, one field a line, the first line naming the layout's version; lines a reader does not
// know are skipped, so that later versions can add to it:
//   phonoquillatix take 1
//   file <the path, percent-encoded>
//   identity <device> <inode>
//   format <channels> <samples per second> <bits per sample>
// Version 2 adds one line for each further file of a take that went on past the WAV size limit,
// in the order they were written (a version 1 note simply has none):
//   part <the path, percent-encoded> <device> <inode>
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace core {

struct TakeNotePart {
    QString file;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const TakeNotePart&) const = default;
};

struct TakeNote {
    QString file;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t bitsPerSample = 0;
    // The files after the first, all with the first one's format.
    std::vector<TakeNotePart> parts;
};

// No note is larger: a path is at most 4 KiB. A larger file is not read at all.
constexpr std::int64_t MaxTakeNoteBytes = 64 * 1024;

QByteArray FormatTakeNote(const TakeNote& note);
// Nothing when the text is not a note of this layout or lacks a field.
std::optional<TakeNote> ParseTakeNote(const QByteArray& text);

} // namespace core
