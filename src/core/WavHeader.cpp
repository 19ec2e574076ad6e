/*
 * Builds and reads the 44-byte header and works out the sizes for a repair. PlanWavRepair draws on
 * the rest: it parses the format, checks that it is recordable and caps the sound at
 * MaxWavDataBytes, but writes nothing itself. The reading functions get no buffer length, so the
 * caller must supply all 44 bytes.
 */
#include "core/WavHeader.h"

#include "core/RecordingFormat.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace core {
namespace {

std::uint16_t get16(const unsigned char* p) {
    return std::uint16_t(p[0] | p[1] << 8);
}
std::uint32_t get32(const unsigned char* p) {
    // Each byte is widened before its shift, since a top byte of 128 or more would reach the sign
    // bit of an int.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
} // namespace

void PutLe32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::optional<WavFormat> ParseWavHeader(const unsigned char* h) {
    if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVEfmt ", 8) != 0 ||
        get32(h + 16) != 16 || std::memcmp(h + 36, "data", 4) != 0)
        return std::nullopt;
    if (get16(h + 20) != 1)
        return std::nullopt; // not PCM
    WavFormat f;
    f.channels = get16(h + 22);
    f.sampleRate = get32(h + 24);
    f.bitsPerSample = get16(h + 34);
    // The derived fields must agree with the format, or the header is not a sound one.
    if (get16(h + 32) != f.blockAlign() ||
        get32(h + 28) != std::uint64_t(f.sampleRate) * f.blockAlign())
        return std::nullopt;
    return f;
}

bool IsRecordableWavFormat(const WavFormat& f) {
    // Not only the listed rates: the repair at start-up and the recording device take any rate
    // the server accepts.
    return FormatListOffers(FormatList::Channels, f.channels) &&
           FormatListOffers(FormatList::Bits, f.bitsPerSample) && f.sampleRate >= 1 &&
           f.sampleRate <= MaxWavSampleRate;
}

std::uint32_t MaxWavDataBytes(std::uint16_t blockAlign) {
    if (blockAlign == 0)
        return 0;
    const std::uint64_t room = 0xFFFFFFFFull - (WavHeaderSize - 8);
    // Dividing first rounds down to whole frames: a room of 4294967259 bytes with 4-byte frames
    // gives 4294967256.
    return std::uint32_t(room / blockAlign * blockAlign);
}

std::optional<WavRepair> PlanWavRepair(const unsigned char* h, std::uint64_t fileLength) {
    const std::optional<WavFormat> f = ParseWavHeader(h);
    // The length check keeps the unsigned subtraction below from wrapping, and the format check
    // keeps the divisor from being 0.
    if (!f || !IsRecordableWavFormat(*f) || fileLength < WavHeaderSize)
        return std::nullopt;
    const std::uint16_t block = f->blockAlign();
    std::uint64_t data = (fileLength - WavHeaderSize) / block * block;
    data = std::min<std::uint64_t>(data, MaxWavDataBytes(block));
    // The data size is only ever raised; a file without a whole frame of sound gets no plan
    // either.
    if (get32(h + 40) >= data)
        return std::nullopt;
    WavRepair r;
    r.dataBytes = std::uint32_t(data);
    r.riffSize = std::uint32_t(data + WavHeaderSize - 8);
    // Kept in 64 bits: at the largest data size the RIFF size still fits in 32, but the file
    // length, 8 bytes more, may not.
    r.fileLength = data + WavHeaderSize;
    return r;
}

QByteArray WavHeaderBytes(std::uint16_t channels, std::uint16_t bitsPerSample,
                          std::int32_t samplesPerSecond) {
    QByteArray h(44, '\0');
    char* p = h.data();
    const auto put16 = [&](int at, std::uint16_t v) { qToLittleEndian<std::uint16_t>(v, p + at); };
    const auto put32 = [&](int at, std::uint32_t v) { qToLittleEndian<std::uint32_t>(v, p + at); };
    const std::uint16_t bytesPerSample = bitsPerSample / 8;
    std::memcpy(p, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 while there is no sound.
    put32(4, 36);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, channels);
    put32(24, std::uint32_t(samplesPerSecond));
    // This and the frame size below are the derived fields ParseWavHeader compares, so they must
    // follow the same formula.
    put32(28, std::uint32_t(channels) * std::uint32_t(samplesPerSecond) * bytesPerSample);
    put16(32, std::uint16_t(bytesPerSample * channels));
    put16(34, bitsPerSample);
    std::memcpy(p + 36, "data", 4);
    put32(40, 0);
    return h;
}

} // namespace core
