#pragma once
#include <QString>
#include <vector>

namespace platform {

struct ProcessEntry {
    qint64 pid = 0;
    QString exeName; // the name the system keeps for the process's executable
    // When the process started, in the system's own units; with `pid` it names this one
    // process even after its id has been given to another.
    quint64 startTime = 0;
};

class Processes {
  public:
    virtual ~Processes() = default;
    enum class KillResult { AccessRefused, Failed, Killed };
    // Every running process, in the system's order; empty when the list cannot be read.
    virtual std::vector<ProcessEntry> list() = 0;
    // Unconditional termination, not waited for. Only the very process that was listed is
    // ever hit: one that has ended meanwhile gives Failed, whoever holds its id now. A process
    // of another user is refused even where the system would allow it.
    virtual KillResult terminate(const ProcessEntry& process) = 0;
};

} // namespace platform
