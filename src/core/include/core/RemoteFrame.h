#pragma once
// The wire form of copy-data records between a sender and the recorder. A request is dwData
// (u64 LE), cbData (u32 LE), then cbData bytes of UTF-16LE text; the answer is the result as an
// i32 LE, written once the command has been carried out.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

namespace core {

// A copy-data record as another program sends it.
struct CopyDataRecord {
    std::uint64_t dwData = 0;
    std::uint32_t cbData = 0;
    QByteArray lpData; // UTF-16LE text, cbData bytes
};

// Larger texts are refused: the recorder closes the connection without answering.
constexpr std::uint32_t MaxCopyDataBytes = 65536;
constexpr std::size_t FrameHeaderBytes = 12;
constexpr std::size_t AnswerBytes = 4;

enum class FrameStatus {
    Incomplete, // more bytes are needed
    Complete,   // `record` holds the first frame, `size` bytes long
    Refused,    // the header announces more than MaxCopyDataBytes
};

struct Frame {
    FrameStatus status = FrameStatus::Incomplete;
    std::size_t size = 0;
    CopyDataRecord record;
};

// Reads the first frame of `bytes`, which may hold less than one frame or more.
Frame ReadFrame(const char* bytes, std::size_t size);
QByteArray EncodeFrame(const CopyDataRecord& record);
QByteArray EncodeAnswer(std::int32_t result);
std::int32_t DecodeAnswer(const char* bytes); // AnswerBytes bytes

// The command text of a record: the UTF-16LE code units up to the first zero unit, never
// beyond cbData bytes (an odd last byte is dropped); empty without data.
QString CopyDataText(const CopyDataRecord& record);
// A record for `text` as a sender fills it: UTF-16LE, with or without the zero unit counted.
CopyDataRecord MakeCopyDataRecord(const QString& text, std::uint64_t dwData = 0,
                                  bool withTerminator = true);

} // namespace core
