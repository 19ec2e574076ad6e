#include "platform/SystemParts.h"

// Placeholder until the local-socket transport is built.
namespace platform {
namespace {
class LocalSocketTransport final : public RemoteTransport {
public:
    bool listen(Handler) override { return false; }
    void close() override {}
};
} // namespace
std::unique_ptr<RemoteTransport> makeRemoteTransport() {
    return std::make_unique<LocalSocketTransport>();
}
} // namespace platform
