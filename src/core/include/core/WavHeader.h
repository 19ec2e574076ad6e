#pragma once
// The canonical 44-byte PCM WAV header: writing one, reading its format, the largest sound it
// can describe, and the sizes that make a file whose header lags behind its sound valid again.
// Every part of the program that writes or reads these bytes uses what is here.
#include <QByteArray>
#include <cstdint>
#include <optional>

namespace core {

constexpr std::uint32_t WavHeaderSize = 44;
// The highest rate the sound server accepts (the platform checks that it agrees).
constexpr std::uint32_t MaxWavSampleRate = 384000;

struct WavFormat {
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t blockAlign() const { return std::uint16_t(channels * (bitsPerSample / 8)); }
};

// The format of a canonical PCM header (RIFF, WAVE, a 16-byte "fmt " chunk, then "data"), or
// nothing when the bytes are not one. The sizes in it are not checked.
std::optional<WavFormat> ParseWavHeader(const unsigned char* header44);

// Whether the recorder can record in this format: PCM, channels and sample bits that the format
// lists offer (1 or 2 channels, 8-bit unsigned or 16-bit signed samples), a rate the sound server
// accepts.
bool IsRecordableWavFormat(const WavFormat& format);

// The largest data chunk, in whole frames, whose RIFF size (36 + data) still fits in 32 bits.
std::uint32_t MaxWavDataBytes(std::uint16_t blockAlign);

// Sizes that make the header describe the sound the file really holds: `dataBytes` whole
// frames (at most MaxWavDataBytes), the RIFF size, and the file length to cut it to.
struct WavRepair {
    std::uint32_t riffSize = 0;
    std::uint32_t dataBytes = 0;
    std::uint64_t fileLength = 0;
};

// For a header whose data size counts less than a file of `fileLength` bytes holds, the sizes
// to write; nothing when the header is not a recordable PCM header or already counts it all.
std::optional<WavRepair> PlanWavRepair(const unsigned char* header44, std::uint64_t fileLength);

// Offsets of the two sizes a file that grows keeps current, and how they are stored.
constexpr std::uint32_t WavRiffSizeAt = 4;
constexpr std::uint32_t WavDataSizeAt = 40;
void PutLe32(unsigned char* p, std::uint32_t v);

// The 44-byte header of a PCM WAV file whose data chunk is still empty.
QByteArray WavHeaderBytes(std::uint16_t channels, std::uint16_t bitsPerSample,
                          std::int32_t samplesPerSecond);

} // namespace core
