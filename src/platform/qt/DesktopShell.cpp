#include "platform/SystemParts.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace platform {
namespace {

// In the child, between fork and exec: every descriptor above the standard three closes on
// exec, whoever opened it (a library may have left one without the flag). Only calls that are
// safe after fork.
void CloseOnExecAboveStandard() {
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    rlimit limit{};
    const long last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                          ? long(std::min<rlim_t>(limit.rlim_cur, 65536))
                          : 65536;
    for (int fd = 3; fd < last; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0)
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

// Starts `program` (a full path) on its own, not as our child, in `folder`, with the
// environment of this process and none of its descriptors but the standard three: a tool or the
// encoder must never hold the take's file or the command socket. False when it could not be
// started.
bool StartDetached(const QString& program, const QStringList& args, const QString& folder) {
    // Everything the child needs is made before the fork: after it, no allocation.
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString& a : args)
        words.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (QByteArray& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const QByteArray dir = QFile::encodeName(folder);
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return false;
    }
    if (child == 0) {
        // The middle process only makes the program an orphan, so that nobody has to reap it.
        ::setsid();
        const pid_t program = ::fork();
        if (program == 0) {
            sigset_t none;
            ::sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::signal(SIGPIPE, SIG_DFL);
            if (!dir.isEmpty() && ::chdir(dir.constData()) != 0)
                ::_exit(127);
            CloseOnExecAboveStandard();
            ::execv(argv[0], argv.data());
            // Exec failed: the closing-on-exec pipe is still open, and says so.
            const char failed = 1;
            [[maybe_unused]] const ssize_t n = ::write(ready[1], &failed, 1);
            ::_exit(127);
        }
        ::_exit(program < 0 ? 1 : 0);
    }
    ::close(ready[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes at the program's exec, or carries a byte when the exec failed.
    char failed = 0;
    ssize_t n;
    while ((n = ::read(ready[0], &failed, 1)) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

struct Command {
    QString program;
    QStringList args;
};

// The tools that open each page, most specific first.
QList<Command> soundSettingsTools(SoundSettings page) {
    const Command kde{QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}};
    const Command gnome{QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}};
    switch (page) {
    case SoundSettings::Inputs:
        return {{QStringLiteral("pavucontrol"), {QStringLiteral("--tab=4")}}, gnome, kde};
    case SoundSettings::Volume:
        return {{QStringLiteral("pavucontrol"), {}}, gnome, kde};
    }
    return {};
}

class DesktopShell final : public Shell {
  public:
    OpenOutcome openDocument(const QString& nameOrUrl) override {
        if (nameOrUrl.isEmpty())
            return OpenOutcome::Handed;
        QUrl url(nameOrUrl);
        if (url.scheme().size() <= 1) { // a name, or a path with a drive letter's look
            const QFileInfo file(QDir::current(), nameOrUrl);
            if (!file.exists())
                return OpenOutcome::NoSuchFile;
            url = QUrl::fromLocalFile(file.absoluteFilePath());
        } else if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile())) {
            return OpenOutcome::NoSuchFile;
        }
        return open(url) ? OpenOutcome::Handed : OpenOutcome::NoHandler;
    }

    // The desktop's opener, started as the tools are, so that the browser or viewer it starts
    // holds none of our descriptors either; Qt's own way where there is none. False only when
    // no opener was found or it could not be started.
    static bool open(const QUrl& url) {
        const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (!opener.isEmpty() &&
            StartDetached(opener, {QString::fromUtf8(url.toEncoded())}, QDir::currentPath()))
            return true;
        return QDesktopServices::openUrl(url);
    }

    void startProgram(const QString& program, const QStringList& args, bool) override {
        QString path = program;
        if (!program.contains(QLatin1Char('/')))
            path = QDir::current().absoluteFilePath(program);
        StartDetached(path, args, QDir::currentPath());
    }

    void openSoundSettings(SoundSettings page) override {
        for (const Command& c : soundSettingsTools(page)) {
            const QString exe = QStandardPaths::findExecutable(c.program);
            if (!exe.isEmpty()) {
                StartDetached(exe, c.args, QDir::currentPath());
                return;
            }
        }
    }
};

} // namespace

std::unique_ptr<Shell> makeShell() {
    return std::make_unique<DesktopShell>();
}

} // namespace platform
