#pragma once
// Where the recorder listens for copy-data records and how a sender reaches it, over a Unix
// stream socket; the bytes on the wire are core/RemoteFrame.h's.
#include "core/RemoteFrame.h"
#include "platform/RemoteTransport.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <optional>

namespace platform {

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
// answer however long the recorder takes (its dialogs may wait for the user), or at most
// `timeout` when one is given (then Failed, saying so). When nobody listens under `socketPath`,
// the most recently started recorder still running is asked; when something other than a
// socket has the name, the reply says what is there.
struct RemoteReply {
    enum class Status { Answered, NoRecorder, Failed };
    Status status = Status::Failed;
    std::int32_t result = 0;
    QString error; // one line, when not answered
};
RemoteReply SendRemoteCommand(const QString& socketPath, const core::CopyDataRecord& record,
                              std::optional<std::chrono::milliseconds> timeout = std::nullopt);

} // namespace platform
