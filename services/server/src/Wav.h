#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace talvo::server {

// The only audio the backend accepts: a 44-byte RIFF/WAVE header (PCM, mono, 16 kHz, 16-bit)
// followed by exactly the samples it announces.
inline constexpr std::size_t kWavHeaderBytes = 44;
inline constexpr std::uint32_t kWavSampleRate = 16000;

// The samples of such a WAV, or why the body is not one (a short text for the client).
std::variant<std::vector<std::int16_t>, std::string> readPcm16MonoWav(std::string_view body);

// Such a WAV of `samples`, 16-bit little-endian PCM after the header.
std::string pcm16MonoWav(std::string_view littleEndianSamples);

}  // namespace talvo::server
