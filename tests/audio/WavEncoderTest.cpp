/*
 * Pins down the 16-bit mono WAV bytes that encodeWAV produces and checks that decodeWAV and a
 * separate file reader recover the samples. Header fields and samples are read from the byte
 * vector at fixed offsets, with samples starting at byte 44. Conversion is tested against a table
 * of values, then against pcm16FromSample over a long mixed input, so the two must stay in step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

#include "audio/WavEncoder.h"
#include "support/WavFile.h"

namespace talvo {
namespace {

std::uint32_t u32At(const std::vector<std::uint8_t>& b, std::size_t at) {
    // Little-endian. The top byte is cast first because a byte promotes to int, where 0x80 or more
    // shifted by 24 would not fit.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::int16_t s16At(const std::vector<std::uint8_t>& b, std::size_t at) {
    // The cast restores the sign: bytes 01 80 form 0x8001, which becomes -32767.
    return static_cast<std::int16_t>(b[at] | b[at + 1] << 8);
}

TEST(WavEncoderTest, AnEmptyRecordingIsExactlyTheHeader) {
    const auto wav = encodeWAV({}, 16000);
    ASSERT_TRUE(wav);
    // 36 is the 44-byte file less its first 8 bytes; 0x3E80 is 16000 samples a second and 0x7D00
    // is 32000 bytes a second.
    const std::vector<std::uint8_t> expected = {
        'R', 'I', 'F', 'F', 36, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
        ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0x80, 0x3E, 0,   0,   0x00, 0x7D,
        0,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0};
    EXPECT_EQ(*wav, expected);
}

TEST(WavEncoderTest, OneSecondAt16kHz) {
    const std::vector<float> samples(16000, 0.25F);
    const auto wav = encodeWAV(samples, 16000);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->size(), 32044U);
    EXPECT_EQ(u32At(*wav, 4), 32036U);
    EXPECT_EQ(u32At(*wav, 24), 16000U);
    EXPECT_EQ(u32At(*wav, 28), 32000U);
    EXPECT_EQ(u32At(*wav, 40), 32000U);
    // 0.25 * 32767 is 8191.75, cut to 8191. The last sample starts at 44 + 2 * 15999 = 32042.
    EXPECT_EQ(s16At(*wav, 44), 8191);
    EXPECT_EQ(s16At(*wav, 32042), 8191);
}

TEST(WavEncoderTest, SamplesAreTruncatedAndClippedSymmetrically) {
    // Full scale is 32767 both ways, so full negative input stops at -32767, and fractions are cut
    // towards zero: 0.5 gives 16383.5, hence 16383. NaN has to land on the positive limit.
    const std::vector<std::pair<float, std::int16_t>> cases = {
        {0.5F, 16383},
        {-0.5F, -16383},
        {1.7F, 32767},
        {-1.2F, -32767},
        {1.0F, 32767},
        {-1.0F, -32767},
        {0.00002F, 0},
        {-0.00002F, 0},
        {std::numeric_limits<float>::quiet_NaN(), 32767},
        {std::numeric_limits<float>::infinity(), 32767},
        {-std::numeric_limits<float>::infinity(), -32767},
    };
    std::vector<float> samples;
    for (const auto& [in, out] : cases) {
        samples.push_back(in);
    }
    const auto wav = encodeWAV(samples, 16000);
    ASSERT_TRUE(wav);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(s16At(*wav, 44 + 2 * i), cases[i].second) << cases[i].first;
    }
}

TEST(WavEncoderTest, TheBlockConversionAgreesWithTheSampleRuleEverywhere) {
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              1.0F,
                              -1.0F,
                              std::nextafter(1.0F, 0.0F),
                              std::nextafter(-1.0F, 0.0F),
                              70000.0F,
                              -70000.0F,
                              0.0F,
                              -0.0F};
    std::vector<float> samples;
    for (int i = 0; i < 5001; ++i) {
        // Every seventh sample is a special value, cycling through all eleven; the sine reaches
        // 1.3, so ordinary values clip as well.
        samples.push_back(i % 7 == 0 ? specials[(i / 7) % std::size(specials)]
                                     : static_cast<float>(std::sin(i * 0.37) * 1.3));
    }
    const auto wav = encodeWAV(samples, 16000);
    ASSERT_TRUE(wav);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(s16At(*wav, 44 + 2 * i), pcm16FromSample(samples[i])) << i << ": " << samples[i];
    }
}

TEST(WavEncoderTest, RejectsWhatTheHeaderCannotHold) {
    for (std::int64_t rate : {std::int64_t{-1}, std::int64_t{2147483648}}) {
        const auto wav = encodeWAV({}, rate);
        ASSERT_FALSE(wav) << rate;
        EXPECT_EQ(wav.error().domain, "WAV");
    }
    // The byte rate is twice the sample rate and must fit 32 bits: 2147483647 gives 4294967294,
    // while 2147483648 would give 4294967296, one past the largest value.
    EXPECT_TRUE(encodeWAV({}, 2147483647));
}

TEST(WavEncoderTest, WhatItWritesReadsBack) {
    const std::vector<float> samples = {0.0F, 0.5F, -0.25F, 0.999F};
    const auto wav = encodeWAV(samples, 16000);
    ASSERT_TRUE(wav);
    const std::string path = ::testing::TempDir() + "/talvo-roundtrip.wav";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before it is read.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(wav->data()),
               static_cast<std::streamsize>(wav->size()));
    const auto read = testing::readWavFile(path);
    // Removed before the assertions, so a failed one leaves no file behind.
    std::remove(path.c_str());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->format, (AudioFormat{16000, 1, SampleType::int16}));
    ASSERT_EQ(read->interleaved.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_NEAR(read->interleaved[i], samples[i], 1.0 / 16000);
    }
}

TEST(WavEncoderTest, DecodingGivesBackTheSamplesAndRefusesAnythingElse) {
    const std::vector<float> samples = {0.0F, 0.5F, -0.25F, 0.999F, -1.0F};
    const auto wav = encodeWAV(samples, 16000);
    ASSERT_TRUE(wav);
    const auto decoded = decodeWAV(*wav, 16000);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_NEAR((*decoded)[i], samples[i], 1.0 / 32767) << i;
    }
    EXPECT_FALSE(decodeWAV(*wav, 8000)) << "another rate";
    // Drops one whole sample, so the header still announces 10 data bytes while 8 remain.
    std::vector<std::uint8_t> cut(wav->begin(), wav->end() - 2);
    EXPECT_FALSE(decodeWAV(cut, 16000)) << "cut short";
    EXPECT_FALSE(decodeWAV(std::vector<std::uint8_t>(20, 0), 16000)) << "no header";
}

}  // namespace
}  // namespace talvo
