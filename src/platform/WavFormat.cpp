/*
 * Corrects the sizes in a WAV header in place. RepairWavFile() reads the header, lets
 * PlanWavRepair() work out the new values from it and the file's length, then writes them, adjusts
 * the length and syncs. One descriptor serves every step, so all act on the same file even if its
 * name changes meanwhile.
 */
#include "platform/WavFormat.h"

#include "platform/Errors.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pulse/sample.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

static_assert(MaxWavSampleRate == PA_RATE_MAX);

bool RepairWavFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK and O_NOCTTY matter when the name leads to a device, which is only turned away
    // after fstat().
    const int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        throw IOError(QString::fromLocal8Bit(std::strerror(errno)));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // The text is built from errno before unwinding runs Closer, whose close() could overwrite it.
    const auto fail = [] { throw IOError(QString::fromLocal8Bit(std::strerror(errno))); };
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        fail();
    if (!S_ISREG(st.st_mode) || st.st_size < off_t(WavHeaderSize))
        return false;
    unsigned char header[WavHeaderSize];
    if (::pread(fd, header, sizeof header, 0) != ssize_t(sizeof header))
        fail();
    const std::optional<WavRepair> r = PlanWavRepair(header, std::uint64_t(st.st_size));
    if (!r)
        return false;
    unsigned char size[4];
    PutLe32(size, r->riffSize);
    if (::pwrite(fd, size, 4, WavRiffSizeAt) != 4)
        fail();
    PutLe32(size, r->dataBytes);
    if (::pwrite(fd, size, 4, WavDataSizeAt) != 4)
        fail();
    if (std::uint64_t(st.st_size) != r->fileLength && ::ftruncate(fd, off_t(r->fileLength)) != 0)
        fail();
    if (::fdatasync(fd) != 0)
        fail();
    return true;
}

} // namespace platform
