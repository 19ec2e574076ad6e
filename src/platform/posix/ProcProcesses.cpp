#include "platform/SystemParts.h"
#include "platform/posix/UniqueFd.h"

#include <QByteArray>
#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {
namespace {

// The kernel keeps a command name of at most this many bytes; a longer file name is cut.
constexpr qsizetype KeptCommandLength = 15;

// The C library's own declarations of these lack C linkage for C++ here; the system calls
// themselves are always there on the kernels we run on.
int pidfdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
}
int pidfdSendSignal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u));
}

using Fd = UniqueFd;

// A whole small file of /proc; empty when it cannot be read.
QByteArray readProcFile(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0)
        return {};
    QByteArray out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buffer, n);
    }
    return out;
}

QByteArray fileNameOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? path : path.mid(slash + 1);
}

struct Stat {
    QByteArray command;
    char state = '?';
    quint64 startTime = 0;
};

// "pid (command) state ppid ...": the command may itself hold spaces and parentheses, so the
// fields after it are counted from its last ")".
bool readStat(const std::string& procDir, Stat& out) {
    const QByteArray text = readProcFile(procDir + "/stat");
    const qsizetype open = text.indexOf('(');
    const qsizetype close = text.lastIndexOf(')');
    if (open < 0 || close < open)
        return false;
    out.command = text.mid(open + 1, close - open - 1);
    const QList<QByteArray> fields = text.mid(close + 1).simplified().split(' ');
    // state is the 3rd field of the line, the start time the 22nd.
    if (fields.size() < 20 || fields[0].size() != 1)
        return false;
    out.state = fields[0][0];
    bool ok = false;
    out.startTime = fields[19].toULongLong(&ok);
    return ok;
}

bool hasEnded(char state) {
    return state == 'Z' || state == 'X' || state == 'x';
}

// The executable's whole file name where the kernel's command name may have been cut: the
// executable itself, or for a script or an unreadable link the program names on the command
// line, whichever first begins with the kept part.
QByteArray fullName(const std::string& procDir, const QByteArray& command) {
    if (command.size() < KeptCommandLength)
        return command;
    QList<QByteArray> candidates;
    char link[4096];
    const ssize_t n = ::readlink((procDir + "/exe").c_str(), link, sizeof link - 1);
    if (n > 0) {
        QByteArray target(link, n);
        if (target.endsWith(" (deleted)"))
            target.chop(10);
        candidates << fileNameOf(target);
    }
    // A script's path follows its interpreter and at most one interpreter option.
    const QList<QByteArray> args = readProcFile(procDir + "/cmdline").split('\0');
    for (qsizetype i = 0; i < args.size() && i < 3; ++i)
        candidates << fileNameOf(args[i]);
    for (const QByteArray& name : candidates) {
        if (name.size() > command.size() && name.startsWith(command))
            return name;
    }
    return command;
}

// Real and saved user ids of the process; false when they cannot be read.
bool readUserIds(const std::string& procDir, uid_t& real, uid_t& saved) {
    const QByteArray status = readProcFile(procDir + "/status");
    for (const QByteArray& line : status.split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
        if (ids.size() < 3)
            return false;
        bool okReal = false, okSaved = false;
        real = ids[0].toUInt(&okReal);
        saved = ids[2].toUInt(&okSaved);
        return okReal && okSaved;
    }
    return false;
}

// Whether an unprivileged process with our ids may signal one with these ids. Privilege is
// never used here: the recorder ends only its own user's encoder, also when run as root.
bool ownProcess(uid_t real, uid_t saved) {
    const uid_t me = ::getuid(), meEffective = ::geteuid();
    return me == real || me == saved || meEffective == real || meEffective == saved;
}

class ProcProcesses final : public Processes {
  public:
    std::vector<ProcessEntry> list() override {
        std::vector<ProcessEntry> out;
        DIR* proc = ::opendir("/proc");
        if (!proc)
            return out;
        while (dirent* entry = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (*end != '\0' || pid <= 0)
                continue;
            const std::string dir = std::string("/proc/") + entry->d_name;
            Stat stat;
            if (!readStat(dir, stat) || hasEnded(stat.state))
                continue; // gone meanwhile, or ended and not yet collected by its parent
            out.push_back({pid, QFile::decodeName(fullName(dir, stat.command)), stat.startTime});
        }
        ::closedir(proc);
        return out;
    }

    KillResult terminate(const ProcessEntry& process) override {
        if (process.pid <= 0)
            return KillResult::Failed;
        // The descriptor pins the process that holds the id now; the start time read after it
        // shows whether that is still the listed one.
        Fd pidfd(pidfdOpen(static_cast<pid_t>(process.pid)));
        if (pidfd.fd < 0)
            return KillResult::Failed;
        const std::string dir = "/proc/" + std::to_string(process.pid);
        uid_t real = 0, saved = 0;
        const bool idsRead = readUserIds(dir, real, saved);
        Stat stat;
        if (!readStat(dir, stat) || stat.startTime != process.startTime || hasEnded(stat.state))
            return KillResult::Failed;
        // The system's own answer first (signal 0 only asks); then our stricter rule, which
        // only a privileged user ever reaches.
        if (pidfdSendSignal(pidfd.fd, 0) != 0)
            return errno == EPERM ? KillResult::AccessRefused : KillResult::Failed;
        if (!idsRead || !ownProcess(real, saved))
            return KillResult::AccessRefused;
        if (pidfdSendSignal(pidfd.fd, SIGKILL) == 0)
            return KillResult::Killed;
        return errno == EPERM ? KillResult::AccessRefused : KillResult::Failed;
    }
};

} // namespace

std::unique_ptr<Processes> makeProcesses() {
    return std::make_unique<ProcProcesses>();
}

} // namespace platform
