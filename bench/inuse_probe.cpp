// Helper of bench/inuse.sh.
//   inuse_probe hold N          raises its descriptor limit, holds N descriptors of /dev/null,
//                               prints "held N" and waits until killed
//   inuse_probe check FILE R    times R calls of the in-use check on FILE; prints
//                               "answer <0|1> median_us <x> min_us <y> max_us <z>"
#include "platform/Files.h"
#include "platform/SystemParts.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

int hold(long count) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t want = rlim_t(count) + 64;
    if (limit.rlim_cur < want) {
        limit.rlim_cur = want;
        if (limit.rlim_max < want)
            limit.rlim_max = want; // needs the privilege to raise the hard limit
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            std::perror("inuse_probe: setrlimit");
            return 1;
        }
    }
    const int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (first < 0)
        return 1;
    for (long i = 1; i < count; ++i)
        if (::fcntl(first, F_DUPFD_CLOEXEC, 0) < 0) {
            std::perror("inuse_probe: dup");
            return 1;
        }
    std::printf("held %ld\n", count);
    std::fflush(stdout);
    for (;;)
        ::pause();
}

int check(const char* file, int rounds) {
    auto files = platform::makeFiles();
    const QString path = QString::fromLocal8Bit(file);
    std::vector<double> us;
    bool answer = false;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        answer = files->isInUse(path);
        const auto t1 = std::chrono::steady_clock::now();
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::sort(us.begin(), us.end());
    std::printf("answer %d median_us %.1f min_us %.1f max_us %.1f\n", answer ? 1 : 0,
                us[us.size() / 2], us.front(), us.back());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && !std::strcmp(argv[1], "hold"))
        return hold(std::atol(argv[2]));
    if (argc == 4 && !std::strcmp(argv[1], "check"))
        return check(argv[2], std::max(1, std::atoi(argv[3])));
    std::fprintf(stderr, "usage: inuse_probe hold N | check FILE ROUNDS\n");
    return 2;
}
