#include "core/WavHeader.h"
#include "platform/SystemParts.h"
#include "platform/posix/UniqueFd.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace platform {

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

OpenFile::~OpenFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

namespace {

std::string native(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

using Fd = UniqueFd;

const QString NotARegularFile = QStringLiteral("The file is not a regular file.");
const QString ASymbolicLink =
    QStringLiteral("The name is a symbolic link; nothing is written through one.");

// The text for an open refused by O_NOFOLLOW, O_NONBLOCK or O_WRONLY on what is not a file.
QString OpenFailureText(int error) {
    if (error == ELOOP)
        return ASymbolicLink;
    if (error == ENXIO || error == EISDIR)
        return NotARegularFile;
    return ErrnoText(error);
}

void requireRegular(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw IOError(ErrnoText(errno));
    if (!S_ISREG(st.st_mode))
        throw IOError(NotARegularFile);
}

// Whether any other process of ours holds the file (device, inode) open, as `fuser` finds it.
bool openedElsewhere(dev_t dev, ino_t ino) {
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    const pid_t self = ::getpid();
    bool found = false;
    while (!found) {
        dirent* entry = ::readdir(proc);
        if (!entry)
            break;
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == self)
            continue;
        const std::string fdDir = "/proc/" + std::string(entry->d_name) + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        if (!fds)
            continue; // not ours to inspect
        while (dirent* f = ::readdir(fds)) {
            if (f->d_name[0] == '.')
                continue;
            struct stat st {};
            if (::stat((fdDir + "/" + f->d_name).c_str(), &st) == 0 && st.st_dev == dev &&
                st.st_ino == ino) {
                found = true;
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return found;
}

class PosixHeldFile final : public HeldFile {
  public:
    PosixHeldFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

    std::int64_t size() override {
        struct stat st {};
        return ::fstat(fd_.fd, &st) == 0 ? std::int64_t(st.st_size) : 0;
    }

    QByteArray contents() override {
        QByteArray out;
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(fd_.fd, buffer, sizeof buffer, at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return out;
            out.append(buffer, n);
            at += n;
        }
    }

    void remove() override {
        if (stillNamed())
            ::unlink(path_.c_str());
    }

    // Whether the name still leads to the file held: it may have been removed and made again.
    bool stillNamed() const {
        struct stat held {
        }, named{};
        return ::fstat(fd_.fd, &held) == 0 && held.st_nlink > 0 &&
               ::lstat(path_.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
               named.st_ino == held.st_ino;
    }

  private:
    Fd fd_; // the lock goes with it
    std::string path_;
};

// The kernel answers at once whether this descriptor is the only open one of its file
// anywhere: a write lease is refused (EAGAIN) while any other descriptor of it is open. Unknown
// when the lease cannot be had for another reason (a file not ours, leases disabled or not
// supported); the caller then scans. The lease is given back at once; for the instant it is
// held, an open by another program would break it and signal us, so the signal is one ignored
// by default rather than one that ends the process.
enum class Lease { Granted, Refused, Unknown };
Lease tryLease(int fd) {
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0)
        return Lease::Unknown;
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0)
        return errno == EAGAIN ? Lease::Refused : Lease::Unknown;
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return Lease::Granted;
}

// Whether this process has the file open through another descriptor than `except`: only
// our own few descriptors are looked at.
bool openedHereToo(int except, dev_t dev, ino_t ino) {
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds)
        return true; // unknown: the caller scans
    const int own = ::dirfd(fds);
    bool found = false;
    while (dirent* f = ::readdir(fds)) {
        char* end = nullptr;
        const long n = std::strtol(f->d_name, &end, 10);
        if (*end != '\0' || end == f->d_name || n == except || n == own)
            continue;
        struct stat st {};
        if (::fstat(int(n), &st) == 0 && st.st_dev == dev && st.st_ino == ino) {
            found = true;
            break;
        }
    }
    ::closedir(fds);
    return found;
}

// Whether the open file `fd` may not be recorded into: not a regular file, read-only, locked, or
// open in another program.
bool inUse(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return true;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return true; // read-only, even for root who could open it anyway
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return true;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK)
        return true;
    ::flock(fd, LOCK_UN);
    switch (tryLease(fd)) {
    case Lease::Granted:
        return false; // no other descriptor anywhere
    case Lease::Refused:
        // Another descriptor is open: when it is not one of ours, another program has it,
        // which no scan of every process needs to tell.
        if (!openedHereToo(fd, st.st_dev, st.st_ino))
            return true;
        break;
    case Lease::Unknown:
        break;
    }
    return openedElsewhere(st.st_dev, st.st_ino);
}

// The desktop's trash, as file managers keep it: `files/` holds the file under a free name,
// `info/<name>.trashinfo` where it came from and when. The home's trash (in the user's data
// folder) takes files of the home's file system; any other file system has its own at its top,
// `.Trash/<uid>` where the administrator made a shared `.Trash`, else `.Trash-<uid>`. The move
// is a rename, never a copy. Nothing in the trash's own folders is followed through a link.
class Trash {
  public:
    explicit Trash(const QString& path) : file_(QFileInfo(path).absoluteFilePath()) {}

    TrashMove move() {
        const std::string name = native(file_);
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0)
            return failed(ErrnoText(errno));
        // The home's trash lives in the user's data folder, which a new account may not have.
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        QDir().mkpath(data);
        struct stat home {};
        Fd trash(-1);
        QString trashPath;
        if (::stat(native(data).c_str(), &home) == 0 && home.st_dev == st.st_dev) {
            trashPath = data + QStringLiteral("/Trash");
            Fd dataFd(::open(native(data).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (dataFd.fd < 0)
                return failed(QStringLiteral("%1: %2").arg(data, ErrnoText(errno)));
            trash.fd = folderIn(dataFd.fd, "Trash", trashPath);
            if (trash.fd < 0)
                return failed(why_);
        } else {
            const std::optional<TrashMove> none = topTrash(st.st_dev, trash, trashPath);
            if (none)
                return *none;
        }
        const QString filesPath = trashPath + QStringLiteral("/files");
        const QString infoPath = trashPath + QStringLiteral("/info");
        Fd files(folderIn(trash.fd, "files", filesPath));
        if (files.fd < 0)
            return failed(why_);
        Fd info(folderIn(trash.fd, "info", infoPath));
        if (info.fd < 0)
            return failed(why_);
        return into(files.fd, info.fd, filesPath);
    }

  private:
    TrashMove failed(const QString& why) const {
        TrashMove m;
        m.outcome = TrashMove::Outcome::Failed;
        m.why = why;
        return m;
    }

    // The folder `name` inside `parent`, made (mode 0700) when missing; -1 with why_ set when it
    // is a link or anything but a folder, or cannot be made or opened.
    int folderIn(int parent, const char* name, const QString& shown) {
        notMade_ = 0;
        if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
            notMade_ = errno;
            why_ = QStringLiteral("%1 cannot be made: %2").arg(shown, ErrnoText(errno));
            return -1;
        }
        const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            notMade_ = 0;
            why_ = errno == ELOOP || errno == ENOTDIR
                       ? QStringLiteral("%1 is not a folder").arg(shown)
                       : QStringLiteral("%1: %2").arg(shown, ErrnoText(errno));
        }
        return fd;
    }

    // The trash at the top of the file system `device`: a result when there is none to use.
    std::optional<TrashMove> topTrash(dev_t device, Fd& trash, QString& trashPath) {
        QString top = QFileInfo(QFileInfo(file_).absolutePath()).canonicalFilePath();
        if (top.isEmpty())
            return failed(QStringLiteral("the file's folder cannot be found"));
        for (;;) {
            const QString up = QFileInfo(top).absolutePath();
            struct stat above {};
            if (up == top || ::stat(native(up).c_str(), &above) != 0 || above.st_dev != device)
                break;
            top = up;
        }
        Fd topFd(::open(native(top).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (topFd.fd < 0)
            return failed(QStringLiteral("%1: %2").arg(top, ErrnoText(errno)));
        const QString at = top == QLatin1String("/") ? QString() : top;
        const QByteArray uid = QByteArray::number(::getuid());
        // A shared .Trash counts only as the administrator makes it: a folder, sticky, no link.
        struct stat shared {};
        if (::fstatat(topFd.fd, ".Trash", &shared, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX) != 0) {
            Fd sharedFd(
                ::openat(topFd.fd, ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sharedFd.fd >= 0) {
                const QString path = at + QStringLiteral("/.Trash/") + QString::fromLatin1(uid);
                trash.fd = folderIn(sharedFd.fd, uid.constData(), path);
                if (trash.fd >= 0 && ownedByUs(trash.fd)) {
                    trashPath = path;
                    return std::nullopt;
                }
                if (trash.fd >= 0)
                    ::close(std::exchange(trash.fd, -1));
            }
        }
        const QByteArray own = ".Trash-" + uid;
        trashPath = at + QLatin1Char('/') + QString::fromLatin1(own);
        trash.fd = folderIn(topFd.fd, own.constData(), trashPath);
        if (trash.fd < 0) {
            // A file system where no trash can be made has none: that is no failure of ours.
            if (notMade_ == EACCES || notMade_ == EPERM || notMade_ == EROFS) {
                TrashMove m;
                m.outcome = TrashMove::Outcome::NoTrash;
                m.why = why_;
                return m;
            }
            return failed(why_);
        }
        if (!ownedByUs(trash.fd))
            return failed(QStringLiteral("%1 belongs to another user").arg(trashPath));
        return std::nullopt;
    }

    static bool ownedByUs(int fd) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 && st.st_uid == ::getuid();
    }

    // The info note first, made exclusively under a free name, then the file under the same name.
    TrashMove into(int files, int info, const QString& filesPath) {
        const QFileInfo original(file_);
        const QString base = original.completeBaseName();
        const QString suffix =
            original.suffix().isEmpty() ? QString() : QLatin1Char('.') + original.suffix();
        const QByteArray note = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(file_, "/") +
                                "\nDeletionDate=" +
                                QDateTime::currentDateTime()
                                    .toString(QStringLiteral("yyyy-MM-ddThh:mm:ss"))
                                    .toLatin1() +
                                "\n";
        const std::string from = native(file_);
        for (int n = 1; n < 10000; ++n) {
            const QString name = n == 1 ? original.fileName()
                                        : QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix);
            const std::string entry = native(name);
            const std::string infoName = entry + ".trashinfo";
            Fd fd(::openat(info, infoName.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
            if (fd.fd < 0 && errno == EEXIST)
                continue;
            if (fd.fd < 0)
                return failed(QStringLiteral("its note in the trash: %1").arg(ErrnoText(errno)));
            const auto drop = [&](int error) {
                ::unlinkat(info, infoName.c_str(), 0);
                return failed(ErrnoText(error));
            };
            if (::fchmod(fd.fd, 0600) != 0)
                return drop(errno);
            for (qsizetype done = 0; done < note.size();) {
                const ssize_t w =
                    ::write(fd.fd, note.constData() + done, size_t(note.size() - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w < 0)
                    return drop(errno);
                done += w;
            }
            int moved = ::renameat2(AT_FDCWD, from.c_str(), files, entry.c_str(), RENAME_NOREPLACE);
            if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
                // A file system without the flag: a hard link fails on a taken name just the same.
                moved = ::linkat(AT_FDCWD, from.c_str(), files, entry.c_str(), 0);
                if (moved == 0)
                    ::unlink(from.c_str());
            }
            if (moved != 0) {
                const int error = errno;
                ::unlinkat(info, infoName.c_str(), 0);
                if (error == EEXIST)
                    continue;
                if (error == EXDEV)
                    return failed(QStringLiteral("the trash is on another file system"));
                return failed(ErrnoText(error));
            }
            TrashMove m;
            m.outcome = TrashMove::Outcome::Moved;
            m.where = filesPath + QLatin1Char('/') + name;
            return m;
        }
        return failed(QStringLiteral("the trash has no free name for it"));
    }

    QString file_;
    QString why_;
    int notMade_ = 0; // why the last folder could not be made; 0: it was, or was there
};

class PosixFiles final : public Files {
  public:
    bool fileExists(const QString& path) override {
        struct stat st {};
        return !path.isEmpty() && ::stat(native(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }

    bool folderExists(const QString& path) override {
        struct stat st {};
        return !path.isEmpty() && ::stat(native(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    bool isInUse(const QString& path) override {
        // Non-blocking: a FIFO put in the file's place must not hang the window.
        Fd fd(::open(native(path).c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (fd.fd < 0)
            return errno != ENOENT; // nothing there is nothing in use
        return inUse(fd.fd);
    }

    RecordingTarget openRecordingTarget(const QString& path) override {
        const std::string name = native(path);
        RecordingTarget target;
        // Non-blocking, so that a FIFO in the file's place never hangs the window.
        const int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
        bool created = false;
        int fd = -1;
        for (int attempt = 0; fd < 0 && attempt < 3; ++attempt) {
            fd = ::open(name.c_str(), flags);
            if (fd >= 0 || errno != ENOENT)
                break;
            // A name made by someone else between the two opens is opened as theirs.
            fd = ::open(name.c_str(), flags | O_CREAT | O_EXCL, 0666);
            created = fd >= 0;
            // No file there to be in use: a folder that refuses a new one is an error.
            if (fd < 0 && errno != EEXIST)
                throw IOError(ErrnoText(errno));
        }
        if (fd < 0) {
            const int error = errno;
            struct stat st {};
            if (error == ELOOP && ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
                target.refusal = TargetRefusal::SymbolicLink;
                return target;
            }
            // What the file or its medium refuses is "in use"; a wrong name is an error.
            if (error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY ||
                error == EBUSY || error == ENXIO || error == EWOULDBLOCK) {
                target.refusal = TargetRefusal::InUse;
                return target;
            }
            throw IOError(ErrnoText(error));
        }
        target.file = OpenFile(fd);
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            throw IOError(ErrnoText(errno));
        if (!created && inUse(fd)) {
            target.file = OpenFile();
            target.refusal = TargetRefusal::InUse;
            return target;
        }
        target.identity = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
        target.created = created;
        return target;
    }

    bool removeIfUnwritten(const QString& path, const FileIdentity& identity) override {
        const std::string name = native(path);
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0 ||
            std::uint64_t(st.st_dev) != identity.device ||
            std::uint64_t(st.st_ino) != identity.inode)
            return false;
        return ::unlink(name.c_str()) == 0;
    }

    void writeFile(const QString& path, const QByteArray& bytes) override {
        // Non-blocking, and the emptying comes after the type check: a FIFO or a device in the
        // file's place is refused at once instead of hanging the caller or being written to.
        // Never through a link: one put at the name would have the bytes land elsewhere.
        Fd fd(::open(native(path).c_str(),
                     O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0666));
        if (fd.fd < 0)
            throw IOError(OpenFailureText(errno));
        requireRegular(fd.fd);
        if (::ftruncate(fd.fd, 0) != 0)
            throw IOError(ErrnoText(errno));
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd.fd, bytes.constData() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw IOError(ErrnoText(errno));
            }
            done += n;
        }
        const int fdv = fd.fd;
        fd.fd = -1;
        if (::close(fdv) != 0)
            throw IOError(ErrnoText(errno));
    }

    QByteArray readFile(const QString& path) override {
        return readFileStart(path, std::numeric_limits<qsizetype>::max());
    }

    QByteArray readFileStart(const QString& path, qsizetype maxBytes) override {
        Fd fd(::open(native(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (fd.fd < 0)
            throw IOError(ErrnoText(errno));
        requireRegular(fd.fd);
        QByteArray out;
        char buffer[65536];
        while (out.size() < maxBytes) {
            const qsizetype want = std::min<qsizetype>(sizeof buffer, maxBytes - out.size());
            const ssize_t n = ::read(fd.fd, buffer, size_t(want));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw IOError(ErrnoText(errno));
            }
            if (n == 0)
                break;
            out.append(buffer, n);
        }
        return out;
    }

    void setReadOnly(const QString& path, bool readOnly) override {
        // The mode is set on the file the name itself holds: a link there would hand the change
        // to a file elsewhere, a device or a folder is nobody's settings.
        Fd fd(::open(native(path).c_str(),
                     O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
        if (fd.fd < 0)
            throw IOError(OpenFailureText(errno));
        struct stat st {};
        if (::fstat(fd.fd, &st) != 0)
            throw IOError(ErrnoText(errno));
        if (!S_ISREG(st.st_mode))
            throw IOError(NotARegularFile);
        mode_t mode = st.st_mode & 07777;
        mode = readOnly ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
        if (::fchmod(fd.fd, mode) != 0)
            throw IOError(ErrnoText(errno));
    }

    NameHolds nameHolds(const QString& path) override {
        struct stat st {};
        if (path.isEmpty() || ::lstat(native(path).c_str(), &st) != 0)
            return NameHolds::Nothing;
        return S_ISREG(st.st_mode) ? NameHolds::RegularFile : NameHolds::Other;
    }

    void remove(const QString& path) override {
        if (::unlink(native(path).c_str()) != 0)
            throw IOError(ErrnoText(errno));
    }

    QStringList listFiles(const QString& folder, const QString& pattern) override {
        // The wildcard is matched by the C library: a name filter of QDir compiles a regular
        // expression, which at start-up would load and run the expression compiler for a folder
        // that is nearly always empty. Case is ignored, as QDir's filters ignore it.
        const QByteArray wildcard = QFile::encodeName(pattern);
        QStringList names =
            QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        names.removeIf([&](const QString& name) {
            return ::fnmatch(wildcard.constData(), QFile::encodeName(name).constData(),
                             FNM_CASEFOLD) != 0;
        });
        return names;
    }

    std::optional<std::uint64_t> freeBytes(const QString& path) override {
        struct statvfs fs {};
        if (path.isEmpty() || ::statvfs(native(path).c_str(), &fs) != 0)
            return std::nullopt;
        return std::uint64_t(fs.f_bavail) * std::uint64_t(fs.f_frsize);
    }

    TrashMove moveToTrash(const QString& path) override { return Trash(path).move(); }

    void renameNoReplace(const QString& from, const QString& to) override {
        const std::string f = native(from), t = native(to);
        if (::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE) == 0)
            return;
        if (errno != EINVAL && errno != ENOSYS)
            throw IOError(ErrnoText(errno));
        // A file system without the flag: a hard link fails on an existing name just the same.
        if (::link(f.c_str(), t.c_str()) != 0)
            throw IOError(ErrnoText(errno));
        ::unlink(f.c_str());
    }

    bool repairWavFile(const QString& path) override {
        Fd fd(
            ::open(native(path).c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
        const auto fail = [] { throw IOError(ErrnoText(errno)); };
        if (fd.fd < 0)
            fail();
        struct stat st {};
        if (::fstat(fd.fd, &st) != 0)
            fail();
        if (!S_ISREG(st.st_mode) || st.st_size < off_t(core::WavHeaderSize))
            return false;
        unsigned char header[core::WavHeaderSize];
        if (::pread(fd.fd, header, sizeof header, 0) != ssize_t(sizeof header))
            fail();
        const std::optional<core::WavRepair> r =
            core::PlanWavRepair(header, std::uint64_t(st.st_size));
        if (!r)
            return false;
        writeRepair(fd.fd, std::uint64_t(st.st_size), *r);
        return true;
    }

    // Writes the sizes a repair planned, cuts a torn last frame and makes it reach the disk.
    static void writeRepair(int fd, std::uint64_t fileSize, const core::WavRepair& r) {
        const auto fail = [] { throw IOError(ErrnoText(errno)); };
        unsigned char size[4];
        core::PutLe32(size, r.riffSize);
        if (::pwrite(fd, size, 4, core::WavRiffSizeAt) != 4)
            fail();
        core::PutLe32(size, r.dataBytes);
        if (::pwrite(fd, size, 4, core::WavDataSizeAt) != 4)
            fail();
        if (fileSize != r.fileLength && ::ftruncate(fd, off_t(r.fileLength)) != 0)
            fail();
        if (::fdatasync(fd) != 0)
            fail();
    }

    TakeRepair repairTake(const QString& path, const FileIdentity& identity,
                          const QByteArray& expected) override {
        Fd fd(
            ::open(native(path).c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
        if (fd.fd < 0) {
            if (errno == ENOENT)
                return TakeRepair::Missing;
            if (errno == ELOOP)
                return TakeRepair::Replaced; // a link took the name: nothing of ours
            throw IOError(ErrnoText(errno));
        }
        struct stat st {};
        if (::fstat(fd.fd, &st) != 0)
            throw IOError(ErrnoText(errno));
        if (std::uint64_t(st.st_dev) != identity.device ||
            std::uint64_t(st.st_ino) != identity.inode)
            return TakeRepair::Replaced;
        unsigned char header[core::WavHeaderSize];
        if (!S_ISREG(st.st_mode) || st.st_size < off_t(core::WavHeaderSize) ||
            expected.size() != qsizetype(core::WavHeaderSize) ||
            ::pread(fd.fd, header, sizeof header, 0) != ssize_t(sizeof header))
            return TakeRepair::NotOurTake;
        const auto* want = reinterpret_cast<const unsigned char*>(expected.constData());
        const auto le32 = [](const unsigned char* p) {
            return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                   std::uint32_t(p[3]) << 24;
        };
        // The recorder writes its two sizes together; a file whose RIFF size counts more than
        // the sound has chunks after it that some other program wrote.
        const std::uint32_t data = le32(header + core::WavDataSizeAt);
        if (std::memcmp(header, want, core::WavRiffSizeAt) != 0 ||
            std::memcmp(header + 8, want + 8, core::WavDataSizeAt - 8) != 0 ||
            le32(header + core::WavRiffSizeAt) != std::uint64_t(data) + core::WavHeaderSize - 8 ||
            std::uint64_t(data) + core::WavHeaderSize > std::uint64_t(st.st_size))
            return TakeRepair::NotOurTake;
        const std::optional<core::WavRepair> r =
            core::PlanWavRepair(header, std::uint64_t(st.st_size));
        if (!r)
            return TakeRepair::Complete; // at most a torn last frame is left uncounted
        writeRepair(fd.fd, std::uint64_t(st.st_size), *r);
        return TakeRepair::Repaired;
    }

    std::unique_ptr<HeldFile> createHeld(const QString& path, const QByteArray& bytes) override {
        // Written and locked under a name of its own first, so that nobody ever finds it under
        // its real name unheld or half written.
        const std::string name = native(path);
        const std::string fresh = name + ".new";
        ::unlink(fresh.c_str());
        Fd fd(::open(fresh.c_str(),
                     O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK,
                     0644));
        if (fd.fd < 0)
            throw IOError(ErrnoText(errno));
        const auto fail = [&](int error) {
            ::unlink(fresh.c_str());
            throw IOError(ErrnoText(error));
        };
        if (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0)
            fail(errno);
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd.fd, bytes.constData() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                fail(errno);
            done += n;
        }
        // Only our own kind of file is replaced: a link, a folder or a device there is not ours.
        struct stat there {};
        if (::lstat(name.c_str(), &there) == 0 && !S_ISREG(there.st_mode)) {
            ::unlink(fresh.c_str());
            throw IOError(NotARegularFile);
        }
        if (::fdatasync(fd.fd) != 0 || ::rename(fresh.c_str(), name.c_str()) != 0)
            fail(errno);
        return std::make_unique<PosixHeldFile>(std::exchange(fd.fd, -1), name);
    }

    std::unique_ptr<HeldFile> holdIfFree(const QString& path) override {
        const std::string name = native(path);
        Fd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
        struct stat st {};
        if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
            ::flock(fd.fd, LOCK_EX | LOCK_NB) != 0)
            return nullptr;
        auto held = std::make_unique<PosixHeldFile>(std::exchange(fd.fd, -1), name);
        // Its owner may have removed it between our open and our lock.
        return held->stillNamed() ? std::move(held) : nullptr;
    }

    void setCurrentFolder(const QString& path) override {
        if (::chdir(native(path).c_str()) != 0)
            throw IOError(ErrnoText(errno));
    }

    QString currentFolder() override { return QDir::currentPath(); }

    QString executablePath() override {
        char buffer[4096];
        const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (n <= 0)
            return {};
        return QFile::decodeName(QByteArray(buffer, n));
    }
};

} // namespace

std::unique_ptr<Files> makeFiles() {
    return std::make_unique<PosixFiles>();
}

} // namespace platform
