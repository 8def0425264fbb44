/*
 * Loads the whole file, checks its 12-byte header and walks the chunks after it. The format chunk
 * fills in the recording's format, and the data chunk, which has to come later, is decoded and
 * ends the walk. A file that cannot be opened reads as empty and gives no recording, like a
 * malformed one.
 */
#pragma once

// Reads a RIFF/WAVE file (16-bit PCM or 32-bit float, any rate and channel count) into a
// recording that the fake microphone can play.

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "support/FakeAudioEngine.h"

namespace talvo::testing {

inline std::optional<Recording> readWavFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    // Little-endian, and the caller checks the bounds. Going through an unsigned byte keeps values
    // above 0x7F from being sign-extended: 0x44 0xAC gives 0xAC44, which is 44100.
    auto u16 = [&](std::size_t at) {
        return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                          static_cast<std::uint8_t>(bytes[at + 1]) << 8);
    };
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(u16(at)) | static_cast<std::uint32_t>(u16(at + 2)) << 16;
    };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    Recording recording;
    std::uint16_t formatCode = 0;
    std::uint16_t bits = 0;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id(bytes.data() + at, 4);
        const std::uint32_t size = u32(at + 4);
        const std::size_t body = at + 8;
        // A chunk that claims more than the file holds is rejected, and the reads inside the body
        // rely on this.
        if (body + size > bytes.size()) {
            return std::nullopt;
        }
        // A shorter format chunk is skipped, which leaves the format code 0, so the data chunk is
        // then refused.
        if (id == "fmt " && size >= 16) {
            formatCode = u16(body);
            recording.format.channels = u16(body + 2);
            recording.format.sampleRate = u32(body + 4);
            bits = u16(body + 14);
        } else if (id == "data") {
            const bool pcm16 = formatCode == 1 && bits == 16;
            const bool float32 = formatCode == 3 && bits == 32;
            if ((!pcm16 && !float32) || recording.format.channels == 0) {
                return std::nullopt;
            }
            recording.format.sampleType = pcm16 ? SampleType::int16 : SampleType::float32;
            // Stops before an incomplete last sample: a 5-byte body of 16-bit samples gives two
            // and drops the fifth byte.
            for (std::size_t i = body; i + bits / 8 <= body + size; i += bits / 8) {
                if (pcm16) {
                    // Full scale 32767 becomes exactly 1.0, so the lowest value, -32768, lands
                    // just below -1.0.
                    recording.interleaved.push_back(
                        static_cast<float>(static_cast<std::int16_t>(u16(i))) / 32767.0F);
                } else {
                    const std::uint32_t word = u32(i);
                    float value = 0;
                    // Copies the bit pattern unchanged; a cast would convert the number instead.
                    std::memcpy(&value, &word, sizeof value);
                    recording.interleaved.push_back(value);
                }
            }
            return recording;
        }
        // Chunks are padded to an even length that their size leaves out, so a body of 5 bytes
        // moves on by 6.
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

}  // namespace talvo::testing
