// Helper of bench/soak.sh: finds where a recorded steady sine tone breaks in a 16-bit PCM WAV
// file. A pure tone of angular step w obeys x[n-1] + x[n+1] = 2 cos(w) x[n] up to rounding, so
// a lost block (a phase jump) or a run of zeros shows as a large residual at its edges.
//   wavgaps FILE FREQUENCY_HZ
// prints "rate <hz> channels <n> frames <n>" and then "gap <first frame> <zero|phase> <frames>"
// for every break, breaks closer than 2048 frames counted as one; exits 1 when the file is not
// a 16-bit PCM WAV file.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

struct Gap {
    long long first = 0;
    long long last = 0;
    bool zero = false;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: wavgaps FILE FREQUENCY_HZ\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    unsigned char riff[12];
    if (!in.read(reinterpret_cast<char*>(riff), 12) || std::memcmp(riff, "RIFF", 4) ||
        std::memcmp(riff + 8, "WAVE", 4)) {
        std::fprintf(stderr, "wavgaps: %s is not a WAV file\n", argv[1]);
        return 1;
    }
    unsigned channels = 0, rate = 0, bits = 0;
    // Chunks until "data"; its declared size is not trusted, a take cut short may not have
    // written it: the sound runs to the file's end.
    for (;;) {
        unsigned char chunk[8];
        if (!in.read(reinterpret_cast<char*>(chunk), 8)) {
            std::fprintf(stderr, "wavgaps: %s has no data chunk\n", argv[1]);
            return 1;
        }
        const std::uint32_t size = le32(chunk + 4);
        if (!std::memcmp(chunk, "fmt ", 4)) {
            std::vector<unsigned char> fmt(size);
            in.read(reinterpret_cast<char*>(fmt.data()), size);
            if (size < 16 || (fmt[0] | fmt[1] << 8) != 1)
                break;
            channels = fmt[2] | fmt[3] << 8;
            rate = le32(fmt.data() + 4);
            bits = fmt[14] | fmt[15] << 8;
        } else if (!std::memcmp(chunk, "data", 4)) {
            break;
        } else {
            in.seekg(size + (size & 1), std::ios::cur);
        }
    }
    if (bits != 16 || channels == 0 || rate == 0) {
        std::fprintf(stderr, "wavgaps: %s is not 16-bit PCM\n", argv[1]);
        return 1;
    }
    const double c = 2 * std::cos(2 * M_PI * std::atof(argv[2]) / rate);
    // Rounding leaves residuals of a few units; a break of a half-scale tone leaves thousands.
    constexpr double Threshold = 600;
    constexpr long long MinZeroRun = 16;
    constexpr long long Merge = 2048;

    std::vector<Gap> gaps;
    auto mark = [&](long long first, long long last, bool zero) {
        if (!gaps.empty() && first - gaps.back().last <= Merge) {
            gaps.back().last = std::max(gaps.back().last, last);
            gaps.back().zero = gaps.back().zero || zero;
        } else {
            gaps.push_back({first, last, zero});
        }
    };

    std::vector<std::int16_t> block(std::size_t(channels) * 65536);
    std::vector<double> prev(channels * 2, 0.0); // x[n-2], x[n-1] per channel
    long long frame = 0, zeroRun = 0;
    while (in) {
        in.read(reinterpret_cast<char*>(block.data()), std::streamsize(block.size() * 2));
        const long long frames = in.gcount() / (2 * channels);
        for (long long i = 0; i < frames; ++i, ++frame) {
            bool allZero = true;
            for (unsigned ch = 0; ch < channels; ++ch) {
                const double x = block[std::size_t(i) * channels + ch];
                allZero = allZero && x == 0;
                if (frame >= 2 && std::fabs(prev[2 * ch] + x - c * prev[2 * ch + 1]) > Threshold)
                    mark(frame - 1, frame - 1, false);
                prev[2 * ch] = prev[2 * ch + 1];
                prev[2 * ch + 1] = x;
            }
            if (allZero) {
                ++zeroRun;
            } else {
                if (zeroRun >= MinZeroRun)
                    mark(frame - zeroRun, frame - 1, true);
                zeroRun = 0;
            }
        }
    }
    if (zeroRun >= MinZeroRun)
        mark(frame - zeroRun, frame - 1, true);
    std::printf("rate %u channels %u frames %lld\n", rate, channels, frame);
    for (const Gap& g : gaps)
        std::printf("gap %lld %s %lld\n", g.first, g.zero ? "zero" : "phase", g.last - g.first + 1);
    return 0;
}
