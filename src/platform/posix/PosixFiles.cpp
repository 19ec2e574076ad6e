#include "core/WavHeader.h"
#include "platform/SystemParts.h"
#include "platform/posix/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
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
        Fd fd(::open(native(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                     0666));
        if (fd.fd < 0)
            throw IOError(errno == ENXIO ? NotARegularFile : ErrnoText(errno));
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
        struct stat st {};
        const std::string p = native(path);
        if (::stat(p.c_str(), &st) != 0)
            throw IOError(ErrnoText(errno));
        mode_t mode = st.st_mode & 07777;
        mode = readOnly ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
        if (::chmod(p.c_str(), mode) != 0)
            throw IOError(ErrnoText(errno));
    }

    void remove(const QString& path) override {
        if (::unlink(native(path).c_str()) != 0)
            throw IOError(ErrnoText(errno));
    }

    QStringList listFiles(const QString& folder, const QString& pattern) override {
        return QDir(folder).entryList({pattern}, QDir::Files | QDir::Hidden | QDir::System,
                                      QDir::Name);
    }

    std::optional<std::uint64_t> freeBytes(const QString& path) override {
        struct statvfs fs {};
        if (path.isEmpty() || ::statvfs(native(path).c_str(), &fs) != 0)
            return std::nullopt;
        return std::uint64_t(fs.f_bavail) * std::uint64_t(fs.f_frsize);
    }

    bool moveToTrash(const QString& path) override {
        // The desktop's trash: the home's for a file on the home's file system, otherwise the
        // trash at the top of the file's own; the move is a rename, never a copy. The home's
        // trash lives in the user's data folder, which a new account may not have yet.
        QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
        QFile file(path);
        return file.moveToTrash();
    }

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
        Fd fd(::open(native(path).c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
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
