/*
 * Sends one command to a running recorder over a Unix stream socket and waits for its answer; it
 * also builds, parses and lists the socket names recorders listen under. A send tries the main
 * path first, then the per-process names from newest to oldest, checks who owns the other end,
 * writes the frame and reads an answer of fixed length. One deadline covers all these steps, so
 * the time left is set on the socket again before each blocking call. Connection failures travel
 * in errno from the connecting helper to the sender, which turns them into a status and a line of
 * text.
 */
#include "platform/posix/RemoteProtocol.h"

#include "platform/Errors.h"
#include "platform/posix/UniqueFd.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace platform {

QString RemoteSocketPathFor(const QString& runtimeDir, unsigned uid) {
    if (!runtimeDir.isEmpty())
        return runtimeDir + QStringLiteral("/TFormQuorvax");
    return QStringLiteral("/tmp/TFormQuorvax-%1/socket").arg(uid);
}

using Fd = UniqueFd;

QString DefaultRemoteSocketPath() {
    // The effective user id is used here as in the ownership checks below, so path, folder and
    // peer are all judged by the same user. An unset variable reads as empty and leads to the /tmp
    // path.
    return RemoteSocketPathFor(qEnvironmentVariable("XDG_RUNTIME_DIR"), unsigned(::geteuid()));
}

QString EnsurePrivateFolder(const QString& folder) {
    const QByteArray name = folder.toLocal8Bit();
    // An existing name is no error yet: what it is and whose it is are checked below. Only the
    // last path component is created, so a missing parent is reported as an error.
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return ErrnoText(errno);
    // The mode is narrowed on the folder that was checked, never through a link put there.
    Fd dir(::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0) {
        // Opening a link with these flags may fail with either code, so both count as "not a
        // folder".
        return errno == ELOOP || errno == ENOTDIR ? QStringLiteral("%1 is not a folder").arg(folder)
                                                  : ErrnoText(errno);
    }
    struct stat st {};
    if (::fstat(dir.fd, &st) != 0)
        return ErrnoText(errno);
    if (st.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user").arg(folder);
    // Reached only for our own folder. 0755 & 077 leaves 055, so the mode becomes 0700; a folder
    // already at 0700 is not touched.
    if ((st.st_mode & 077) != 0 && ::fchmod(dir.fd, 0700) != 0)
        return ErrnoText(errno);
    return {};
}

namespace {

RemoteReply failed(RemoteReply::Status status, const QString& text) {
    RemoteReply reply;
    reply.status = status;
    reply.error = text;
    return reply;
}

// When the sender gives up; none: never.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// The next blocking call on `fd` returns by the deadline (EAGAIN when it passes). False when it
// has passed already.
bool boundBy(int fd, const Deadline& deadline) {
    if (!deadline)
        return true;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        *deadline - std::chrono::steady_clock::now());
    // Zero must not get through: a zero timeval tells the socket to wait forever, the opposite of
    // a deadline that has passed.
    if (left.count() <= 0)
        return false;
    timeval tv{};
    // With 2.5 s left, count() is 2500000, giving 2 s and 500000 us.
    tv.tv_sec = time_t(left.count() / 1000000);
    tv.tv_usec = suseconds_t(left.count() % 1000000);
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

// Means a timeout only where a deadline was set, so callers test the deadline first. ETIMEDOUT is
// what connectTo() itself sets when the time had run out before connecting.
bool timedOut(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS || error == ETIMEDOUT;
}

// What has the name when it is not a socket, in words; empty for a socket or nothing.
QString WhatIsThere(const QString& path) {
    struct stat st {};
    // lstat() looks at the name itself, so a link is reported as a link, even one that leads
    // nowhere.
    if (::lstat(path.toLocal8Bit().constData(), &st) != 0 || S_ISSOCK(st.st_mode))
        return {};
    const char* kind = S_ISREG(st.st_mode)    ? "a regular file"
                       : S_ISDIR(st.st_mode)  ? "a folder"
                       : S_ISLNK(st.st_mode)  ? "a symbolic link"
                       : S_ISFIFO(st.st_mode) ? "a FIFO"
                       : S_ISCHR(st.st_mode)  ? "a character device"
                       : S_ISBLK(st.st_mode)  ? "a block device"
                                              : "a file of an unknown kind";
    return QStringLiteral("%1 is %2, not a recorder's socket; no recorder can listen there while "
                          "it is")
        .arg(path, QLatin1String(kind));
}

// A connected socket, or -1 with errno set (ENAMETOOLONG for a path that does not fit).
int connectTo(const QString& socketPath, const Deadline& deadline = std::nullopt) {
    const QByteArray path = socketPath.toLocal8Bit();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equal length is refused too, which keeps one byte of the zeroed array as the terminator:
    // with a 108-byte sun_path, 107 bytes fit and 108 do not.
    if (std::size_t(path.size()) >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (!boundBy(fd, deadline)) {
        ::close(fd);
        errno = ETIMEDOUT;
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // close() may overwrite errno, and the caller chooses its reply by the error of connect().
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The errors after which other recorders are worth trying: no such name, a name nobody accepts on,
// or a path that runs through something that is not a folder.
bool nobodyListens(int error) {
    return error == ENOENT || error == ECONNREFUSED || error == ENOTDIR;
}

} // namespace

// RecorderSocketProcess() parses this form back, so the two must change together.
QString OwnRecorderSocketName(const QString& socketPath, unsigned serial) {
    return socketPath + QLatin1Char('.') + QString::number(::getpid()) + QLatin1Char('.') +
           QString::number(serial);
}

long RecorderSocketProcess(const QString& socketPath, const QString& name) {
    const QString prefix = QFileInfo(socketPath).fileName() + QLatin1Char('.');
    const QString fileName = QFileInfo(name).fileName();
    if (!fileName.startsWith(prefix))
        return 0;
    const QStringList parts = fileName.mid(prefix.size()).split(QLatin1Char('.'));
    bool pidOk = false, serialOk = false;
    // value() yields an empty string for a missing part, which fails to parse. For a socket path
    // ending in "TFormQuorvax", "TFormQuorvax.4242.1" gives 4242, while "TFormQuorvax.4242" gives
    // 0.
    const long pid = parts.value(0).toLong(&pidOk);
    parts.value(1).toUInt(&serialOk);
    return parts.size() == 2 && pidOk && serialOk && pid > 0 ? pid : 0;
}

QStringList RecorderSocketNames(const QString& socketPath) {
    const QFileInfo info(socketPath);
    QDir folder(info.path());
    struct Found {
        QString path;
        timespec bound;
    };
    std::vector<Found> found;
    // Every name is checked for the prefix below; a wildcard filter of QDir would compile a
    // regular expression at each start for the same answer.
    for (const QString& name : folder.entryList(QDir::System)) {
        if (RecorderSocketProcess(socketPath, name) == 0)
            continue;
        const QString path = folder.filePath(name);
        struct stat st {};
        // A matching name proves little: the entry may have vanished since the listing, be no
        // socket, or belong to another user.
        if (::lstat(path.toLocal8Bit().constData(), &st) == 0 && S_ISSOCK(st.st_mode) &&
            st.st_uid == ::geteuid())
            found.push_back({path, st.st_mtim});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return std::tie(a.bound.tv_sec, a.bound.tv_nsec) >
               std::tie(b.bound.tv_sec, b.bound.tv_nsec);
    });
    QStringList out;
    for (const Found& f : found)
        out.push_back(f.path);
    return out;
}

RemoteReply SendRemoteCommand(const QString& socketPath, const core::CopyDataRecord& record,
                              std::optional<std::chrono::milliseconds> timeout) {
    using Status = RemoteReply::Status;
    Deadline deadline;
    if (timeout)
        deadline = std::chrono::steady_clock::now() + *timeout;
    const auto late = [&] {
        return failed(
            Status::Failed,
            QStringLiteral("no answer within %1 seconds")
                .arg(double(timeout.value_or(std::chrono::milliseconds(0)).count()) / 1000.0));
    };
    // Checked before connecting, so no recorder sees any part of an oversized command.
    if (record.cbData > core::MaxCopyDataBytes) {
        return failed(
            Status::Failed,
            QStringLiteral("the command is longer than %1 bytes").arg(core::MaxCopyDataBytes));
    }
    Fd s(connectTo(socketPath, deadline));
    if (s.fd < 0 && errno == ENAMETOOLONG)
        return failed(Status::Failed, QStringLiteral("the socket path is too long"));
    if (s.fd < 0 && deadline && timedOut(errno))
        return late();
    if (s.fd < 0 && nobodyListens(errno)) {
        // The recorder that held the name is gone; another one may still run.
        for (const QString& other : RecorderSocketNames(socketPath)) {
            // The descriptor is negative here, so assigning over it leaks nothing. A name that
            // fails for another reason than time is passed over for the next older one.
            s.fd = connectTo(other, deadline);
            if (s.fd >= 0)
                break;
            if (deadline && timedOut(errno))
                return late();
        }
        // Something else at the name keeps every recorder from listening there.
        if (s.fd < 0) {
            const QString there = WhatIsThere(socketPath);
            if (!there.isEmpty())
                return failed(Status::Failed, there);
            return failed(Status::NoRecorder, QStringLiteral("no recorder is running"));
        }
    }
    if (s.fd < 0) {
        return failed(Status::Failed,
                      QStringLiteral("cannot reach the recorder: %1").arg(ErrnoText(errno)));
    }
    // Talk only to a recorder of our own user: another user could have taken the name.
    ucred peer{};
    socklen_t length = sizeof peer;
    // Comes before the first byte is sent, and covers a socket found through the fallback names as
    // well.
    if (::getsockopt(s.fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        peer.uid != ::geteuid()) {
        return failed(Status::Failed,
                      QStringLiteral("the socket %1 belongs to another user").arg(socketPath));
    }

    const QByteArray frame = core::EncodeFrame(record);
    for (qsizetype sent = 0; sent < frame.size();) {
        // The socket's timeout applies to each call separately; without setting it anew, every
        // partial send could use up the whole allowance again.
        if (!boundBy(s.fd, deadline))
            return late();
        const ssize_t n =
            ::send(s.fd, frame.constData() + sent, std::size_t(frame.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && deadline && timedOut(errno))
            return late();
        if (n < 0) {
            return failed(Status::Failed,
                          QStringLiteral("the recorder closed the connection without answering"));
        }
        sent += n;
    }
    char answer[core::AnswerBytes];
    // A stream may deliver the answer in pieces, so reading goes on until all its bytes are in; a
    // result of 0 means the other end closed early.
    for (std::size_t got = 0; got < core::AnswerBytes;) {
        if (!boundBy(s.fd, deadline))
            return late();
        const ssize_t n = ::recv(s.fd, answer + got, core::AnswerBytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && deadline && timedOut(errno))
            return late();
        if (n <= 0) {
            return failed(Status::Failed,
                          QStringLiteral("the recorder closed the connection without answering"));
        }
        got += std::size_t(n);
    }
    RemoteReply reply;
    reply.status = Status::Answered;
    reply.result = core::DecodeAnswer(answer);
    return reply;
}

} // namespace platform
