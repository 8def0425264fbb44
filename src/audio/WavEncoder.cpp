/*
 * Turns mono float samples into 16-bit little-endian PCM, either as a whole WAV file in memory or
 * as bare bytes appended to a string, and reads such a WAV file back into floats. Both ways out
 * share one block-wise conversion, which uses SSE2 where the build has it and otherwise the scalar
 * function, with equal results. The decoder accepts just the fixed header layout that the encoder
 * writes, and scales by the same 32767.
 */
#include "audio/WavEncoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace talvo {

namespace {

// 12 bytes of RIFF header, 24 of format chunk and 8 of data chunk header; the samples follow
// directly.
constexpr std::size_t kHeaderBytes = 44;
constexpr std::int64_t kMaxRate = std::numeric_limits<std::int32_t>::max();
// Comes to 2147483629 samples, or 4294967258 data bytes; adding 36 still fits in 32 bits.
constexpr std::size_t kMaxSamples = (std::numeric_limits<std::uint32_t>::max() - 36) / 2;

// Writes the low byte first by shifting, so the result does not depend on the host's byte order or
// on the alignment of `at`.
void put32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
    at[2] = static_cast<std::uint8_t>(value >> 16);
    at[3] = static_cast<std::uint8_t>(value >> 24);
}

void put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

// The array of five is four characters and the terminating zero, which is not copied.
void putTag(std::uint8_t* at, const char (&tag)[5]) {
    std::copy(tag, tag + 4, at);
}

}  // namespace

// Clamps to -1…1, then truncates toward zero: 0.5 gives 16383, 2.0 gives 32767 and -1.0 gives
// -32767, so -32768 is never produced.
std::int16_t pcm16FromSample(float sample) {
    // `x < 1` is false for NaN, which therefore takes the full-scale branch.
    const float below = sample < 1.0F ? sample : 1.0F;
    const float clipped = below > -1.0F ? below : -1.0F;
    return static_cast<std::int16_t>(clipped * 32767.0F);
}

namespace {

// Converts `count` samples into native 16-bit integers, exactly as `pcm16FromSample` does.
void convertBlock(const float* samples, std::int16_t* out, std::size_t count) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // MINPS returns its second operand when the first is NaN: NaN becomes 1, as required.
    const __m128 one = _mm_set1_ps(1.0F);
    const __m128 minusOne = _mm_set1_ps(-1.0F);
    const __m128 scale = _mm_set1_ps(32767.0F);
    // Eight samples a round, loaded and stored unaligned. `i` carries on into the scalar loop
    // below, which does the last `count % 8`, or all of them without SSE2.
    for (; i + 8 <= count; i += 8) {
        const __m128 a = _mm_max_ps(_mm_min_ps(_mm_loadu_ps(samples + i), one), minusOne);
        const __m128 b = _mm_max_ps(_mm_min_ps(_mm_loadu_ps(samples + i + 4), one), minusOne);
        // The conversion truncates as the scalar cast does; rounding here would make the two paths
        // differ. Packing puts `a` before `b`, keeping the sample order, and its saturation never
        // acts because the values are already within ±32767.
        const __m128i packed = _mm_packs_epi32(_mm_cvttps_epi32(_mm_mul_ps(a, scale)),
                                               _mm_cvttps_epi32(_mm_mul_ps(b, scale)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
    }
#endif
    for (; i < count; ++i) {
        out[i] = pcm16FromSample(samples[i]);
    }
}

// Writes the samples' 16-bit values at `out`, little-endian: converted a block at a time into
// native integers, then laid out.
void writePCM16(std::span<const float> samples, std::uint8_t* out) {
    constexpr std::size_t kBlock = 1024;
    // Converting into this buffer first keeps 16-bit stores off `out`, which may be at an odd
    // address when `appendPCM16` extends a string of odd length.
    std::int16_t block[kBlock];
    for (std::size_t start = 0; start < samples.size(); start += kBlock) {
        const std::size_t count = std::min(kBlock, samples.size() - start);
        convertBlock(samples.data() + start, block, count);
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out, block, count * 2);
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                put16(out + 2 * i, static_cast<std::uint16_t>(block[i]));
            }
        }
        out += count * 2;
    }
}

}  // namespace

Expected<std::vector<std::uint8_t>> encodeWAV(std::span<const float> samples,
                                              std::int64_t sampleRate) {
    // Bytes per second (rate × 2) and the RIFF size (data + 36) must fit their 32-bit fields.
    if (sampleRate < 0 || sampleRate > kMaxRate) {
        return fail("WAV", 1, "Sample rate out of range: " + std::to_string(sampleRate));
    }
    if (samples.size() > kMaxSamples) {
        return fail("WAV", 2,
                    "Too many samples for one WAV file: " + std::to_string(samples.size()));
    }
    // The check above makes this narrowing lossless.
    const auto dataLength = static_cast<std::uint32_t>(samples.size() * 2);
    const auto rate = static_cast<std::uint32_t>(sampleRate);

    std::vector<std::uint8_t> bytes(kHeaderBytes + dataLength);
    std::uint8_t* h = bytes.data();
    putTag(h, "RIFF");
    // The RIFF size leaves out its own tag and size field: 44 header bytes less 8 is 36.
    put32(h + 4, dataLength + 36);
    putTag(h + 8, "WAVE");
    putTag(h + 12, "fmt ");
    // Format chunk: 16 bytes long, format 1 (PCM), one channel, the rate, bytes per second, bytes
    // per frame and bits per sample. At 16000 Hz the bytes per second are 32000.
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, 1);
    put32(h + 24, rate);
    put32(h + 28, rate * 2);
    put16(h + 32, 2);
    put16(h + 34, 16);
    putTag(h + 36, "data");
    put32(h + 40, dataLength);

    writePCM16(samples, h + kHeaderBytes);
    return bytes;
}

void appendPCM16(std::span<const float> samples, std::string& out) {
    // Taken before the resize, so what `out` already holds is kept and the samples land after it.
    const std::size_t at = out.size();
    out.resize(at + samples.size() * 2);
    writePCM16(samples, reinterpret_cast<std::uint8_t*>(out.data() + at));
}

namespace {

std::uint32_t get32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8U |
           static_cast<std::uint32_t>(at[2]) << 16U | static_cast<std::uint32_t>(at[3]) << 24U;
}

std::uint16_t get16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | at[1] << 8U);
}

}  // namespace

Expected<std::vector<float>> decodeWAV(std::span<const std::uint8_t> bytes,
                                       std::int64_t sampleRate) {
    const auto tagIs = [&bytes](std::size_t at, const char* tag) {
        return std::memcmp(bytes.data() + at, tag, 4) == 0;
    };
    // The length test comes first, since `tagIs` reads without checking bounds. Requiring "data"
    // at 36 refuses files with a longer format chunk or another chunk in between.
    if (bytes.size() < kHeaderBytes || !tagIs(0, "RIFF") || !tagIs(8, "WAVE") ||
        !tagIs(12, "fmt ") || !tagIs(36, "data")) {
        return fail("WAV", 3, "Not a canonical WAV file");
    }
    const std::uint8_t* header = bytes.data();
    if (get16(header + 20) != 1 || get16(header + 22) != 1 || get16(header + 34) != 16 ||
        get32(header + 24) != static_cast<std::uint32_t>(sampleRate)) {
        return fail("WAV", 4, "Not 16-bit mono PCM at " + std::to_string(sampleRate) + " Hz");
    }
    const std::uint32_t dataLength = get32(header + 40);
    // The subtraction cannot wrap, as at least 44 bytes are present. An odd length would split a
    // sample; bytes after the data are ignored.
    if (dataLength % 2 != 0 || dataLength > bytes.size() - kHeaderBytes) {
        return fail("WAV", 5, "The WAV file's data is cut short");
    }
    std::vector<float> samples(dataLength / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The cast restores the sign: 0x8001 reads as 32769, becomes -32767 and decodes to -1.0.
        const auto value = static_cast<std::int16_t>(get16(header + kHeaderBytes + 2 * i));
        samples[i] = static_cast<float>(value) / 32767.0F;
    }
    return samples;
}

}  // namespace talvo
