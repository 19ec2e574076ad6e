#include "platform/SystemParts.h"

// Placeholder until the process list is built on /proc.
namespace platform {
namespace {
class ProcProcesses final : public Processes {
public:
    std::vector<ProcessEntry> list() override { return {}; }
    KillResult terminate(const ProcessEntry&) override { return KillResult::Failed; }
};
} // namespace
std::unique_ptr<Processes> makeProcesses() { return std::make_unique<ProcProcesses>(); }
} // namespace platform
