#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "runtime/Error.h"

namespace talvo {

// Encodes mono float samples as a canonical RIFF/WAVE file: a 44-byte header, then 16-bit
// signed little-endian PCM. Samples are clipped symmetrically to ±32767; NaN counts as full
// scale. Fails (instead of writing a corrupt header) when the sample rate or the data length do
// not fit the header's fields. Pure; callable on any thread.
Expected<std::vector<std::uint8_t>> encodeWAV(std::span<const float> samples,
                                              std::int64_t sampleRate);

// Appends the samples to `out` as 16-bit signed little-endian PCM without a header, converted
// as `encodeWAV` converts them: the body of a stream.
void appendPCM16(std::span<const float> samples, std::string& out);

// The 16-bit value of one sample.
std::int16_t pcm16FromSample(float sample);

// Reads back a file `encodeWAV` wrote: the samples, scaled back to −1…1, when it is 16-bit mono
// PCM at `sampleRate` in a canonical 44-byte header; an error otherwise.
Expected<std::vector<float>> decodeWAV(std::span<const std::uint8_t> bytes,
                                       std::int64_t sampleRate);

}  // namespace talvo
