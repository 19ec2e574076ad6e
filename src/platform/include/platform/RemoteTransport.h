#pragma once
#include "core/RemoteFrame.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

namespace platform {

// Receives copy-data records from other programs of this user and answers each with the
// handler's result once the handler has returned.
class RemoteTransport {
  public:
    virtual ~RemoteTransport() = default;
    using Handler = std::function<std::int32_t(const core::CopyDataRecord* record)>;
    // Starts answering. Throws Error when the transport cannot be set up, its text in words
    // for the user ("cannot listen on <path>: <cause>"); nothing listens then.
    virtual void listen(Handler handler) = 0;
    virtual void close() = 0;
    // Called by the handler while it runs: the command's answer is not sent when the handler
    // returns but when the returned function is called, later, on the same thread, with the
    // answer then; the connection's next command waits for it. Empty when the transport cannot
    // defer (outside a handler): the handler's result is the answer.
    using Answer = std::function<void(std::int32_t result)>;
    virtual Answer deferAnswer() { return {}; }
};

} // namespace platform
