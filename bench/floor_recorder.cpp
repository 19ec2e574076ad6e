// The durable floor of a take: the least a recorder can do that makes the recorder's promise,
// a WAV file that is valid and on the disk whatever happens. It reads the default source with
// libpulse's simple API in quarter-second pieces (the recorder's), writes what it has every
// half second followed by the header's sizes, and syncs every second; SIGINT or SIGTERM end
// the take with the final sizes, synced.
//   floor_recorder FILE CHANNELS   44.1 kHz 16-bit
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <unistd.h>
#include <vector>

namespace {

volatile std::sig_atomic_t stopAsked = 0;

void le(unsigned char* p, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

bool writeSizes(int fd, std::uint32_t data) {
    unsigned char riff[4], chunk[4];
    le(riff, 36 + data, 4);
    le(chunk, data, 4);
    return pwrite(fd, riff, 4, 4) == 4 && pwrite(fd, chunk, 4, 40) == 4;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: floor_recorder FILE CHANNELS\n");
        return 2;
    }
    const int channels = std::atoi(argv[2]);
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 44100, std::uint8_t(channels)};
    const std::uint32_t blockAlign = 2 * std::uint32_t(channels);
    const int fd = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    unsigned char header[44] = {'R', 'I', 'F', 'F', 0,   0,  0, 0, 'W', 'A', 'V',
                                'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,   1,   0};
    le(header + 22, std::uint32_t(channels), 2);
    le(header + 24, 44100, 4);
    le(header + 28, 44100 * blockAlign, 4);
    le(header + 32, blockAlign, 2);
    le(header + 34, 16, 2);
    std::memcpy(header + 36, "data", 4);
    if (::write(fd, header, sizeof header) != sizeof header || !writeSizes(fd, 0))
        return 1;
    struct sigaction action {};
    action.sa_handler = [](int) { stopAsked = 1; };
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    const std::uint32_t piece = 44100 / 4 * blockAlign;
    pa_buffer_attr attr{};
    attr.maxlength = std::uint32_t(-1);
    attr.fragsize = piece;
    int error = 0;
    pa_simple* in = pa_simple_new(nullptr, "durable floor", PA_STREAM_RECORD, nullptr, "take",
                                  &spec, nullptr, &attr, &error);
    if (!in) {
        std::fprintf(stderr, "floor_recorder: %s\n", pa_strerror(error));
        return 1;
    }
    std::vector<char> pending;
    std::vector<char> buffer(piece);
    std::uint32_t data = 0;
    for (int n = 1; !stopAsked; ++n) {
        if (pa_simple_read(in, buffer.data(), buffer.size(), &error) < 0)
            break;
        pending.insert(pending.end(), buffer.begin(), buffer.end());
        if (n % 2 == 0) { // half a second
            if (::write(fd, pending.data(), pending.size()) != ssize_t(pending.size()))
                return 1;
            data += std::uint32_t(pending.size());
            pending.clear();
            writeSizes(fd, data);
        }
        if (n % 4 == 0) // a second
            ::fdatasync(fd);
    }
    if (!pending.empty() && ::write(fd, pending.data(), pending.size()) == ssize_t(pending.size()))
        data += std::uint32_t(pending.size());
    writeSizes(fd, data);
    ::fdatasync(fd);
    ::close(fd);
    pa_simple_free(in);
    return 0;
}
