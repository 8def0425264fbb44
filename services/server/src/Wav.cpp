/*
 * Writes and reads one fixed WAV layout in which every header field sits at a constant offset. The
 * writer appends the fields in order; the reader tests the same fields for equality and returns
 * either the samples or the text of the first check that fails, so a change to one side needs the
 * same change in the other.
 */
#include "Wav.h"

#include <bit>
#include <cstring>

namespace talvo::server {

namespace {

// The caller must ensure that four bytes exist at `at`. Widening each byte before its shift keeps
// a high top byte out of signed arithmetic.
std::uint32_t little32(std::string_view bytes, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

std::uint16_t little16(std::string_view bytes, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Low byte first: 16000 (0x3E80) in four bytes becomes 80 3E 00 00.
void putLittle(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>(value >> (8 * i) & 0xff));
    }
}

}  // namespace

std::string pcm16MonoWav(std::string_view littleEndianSamples) {
    const auto dataBytes = static_cast<std::uint32_t>(littleEndianSamples.size());
    std::string wav = "RIFF";
    wav.reserve(kWavHeaderBytes + dataBytes);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, so 3200 bytes of samples give
    // 3236.
    putLittle(wav, 36 + dataBytes, 4);
    wav += "WAVEfmt ";
    putLittle(wav, 16, 4);
    putLittle(wav, 1, 2);  // PCM
    putLittle(wav, 1, 2);  // mono
    putLittle(wav, kWavSampleRate, 4);
    putLittle(wav, kWavSampleRate * 2, 4);
    putLittle(wav, 2, 2);
    putLittle(wav, 16, 2);
    wav += "data";
    putLittle(wav, dataBytes, 4);
    wav.append(littleEndianSamples);
    return wav;
}

std::variant<std::vector<std::int16_t>, std::string> readPcm16MonoWav(std::string_view body) {
    // Must come first: the fixed offsets below and the subtraction for `dataBytes` rely on it.
    if (body.size() < kWavHeaderBytes) {
        return std::string("The WAV header is incomplete");
    }
    if (body.substr(0, 4) != "RIFF" || body.substr(8, 4) != "WAVE" ||
        body.substr(12, 4) != "fmt " || body.substr(36, 4) != "data") {
        return std::string("Not a RIFF/WAVE file with a 44-byte header");
    }
    if (little32(body, 16) != 16 || little16(body, 20) != 1) {
        return std::string("The audio must be PCM (format code 1)");
    }
    if (little16(body, 22) != 1) {
        return std::string("The audio must be mono");
    }
    if (little32(body, 24) != kWavSampleRate) {
        return std::string("The audio must be sampled at 16000 Hz");
    }
    if (little16(body, 34) != 16 || little16(body, 32) != 2 ||
        little32(body, 28) != kWavSampleRate * 2) {
        return std::string("The audio must be 16-bit");
    }
    const std::size_t dataBytes = body.size() - kWavHeaderBytes;
    if (little32(body, 40) != dataBytes || little32(body, 4) != body.size() - 8 ||
        dataBytes % 2 != 0) {
        return std::string("The WAV's data length disagrees with the body");
    }
    std::vector<std::int16_t> samples(dataBytes / 2);
    static_assert(std::endian::native == std::endian::little, "WAV samples are little-endian");
    // A header with no samples is valid and gives an empty vector, whose data() may be null.
    if (dataBytes > 0) {
        std::memcpy(samples.data(), body.data() + kWavHeaderBytes, dataBytes);
    }
    return samples;
}

}  // namespace talvo::server
