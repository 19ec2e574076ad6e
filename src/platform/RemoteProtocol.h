#pragma once
// The wire form of copy-data records between a sender and the recorder, over a Unix stream
// socket. A request is dwData (u64 LE), cbData (u32 LE), then cbData bytes of UTF-16LE text;
// the answer is the result as an i32 LE, written once the command has been carried out.
#include "platform/RemoteTransport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform {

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

// Where the recorder listens: "<runtimeDir>/TFormQuorvax", or "/tmp/TFormQuorvax-<uid>/socket"
// when there is no runtime folder.
QString RemoteSocketPathFor(const QString& runtimeDir, unsigned uid);
// The same for this process, from XDG_RUNTIME_DIR and its user id.
QString DefaultRemoteSocketPath();
// Makes sure `folder` is a directory of this user that nobody else can enter: creates it with
// mode 0700, or narrows the mode of an existing one. Refuses a symbolic link or a folder of
// another user; returns the reason, or an empty string when the folder is fine.
QString EnsurePrivateFolder(const QString& folder);

// Each running recorder also listens under a name of its own, "<socketPath>.<pid>.<serial>",
// so that the others can still be found when the newest one leaves. The names of this user's
// sockets, the most recently bound first; some may be left by recorders that died.
QStringList RecorderSocketNames(const QString& socketPath);
QString OwnRecorderSocketName(const QString& socketPath, unsigned serial);
// The process in such a name, or 0.
long RecorderSocketProcess(const QString& socketPath, const QString& name);

// One command sent as `phonoquillatix-remote` sends it: connect, write the frame, wait for the
// answer however long the recorder takes (its dialogs may wait for the user). When nobody
// listens under `socketPath`, the most recently started recorder still running is asked.
struct RemoteReply {
    enum class Status { Answered, NoRecorder, Failed };
    Status status = Status::Failed;
    std::int32_t result = 0;
    QString error; // one line, when not answered
};
RemoteReply SendRemoteCommand(const QString& socketPath, const CopyDataRecord& record);

} // namespace platform
