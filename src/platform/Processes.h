#pragma once
#include <QString>
#include <vector>

namespace platform {

struct ProcessEntry {
    qint64 pid = 0;
    QString exeName; // the name the system keeps for the process's executable
};

class Processes {
public:
    virtual ~Processes() = default;
    enum class KillResult { AccessRefused, Failed, Killed };
    // Every running process, in the system's order.
    virtual std::vector<ProcessEntry> list() = 0;
    // Unconditional termination, not waited for.
    virtual KillResult terminate(const ProcessEntry& process) = 0;
};

} // namespace platform
