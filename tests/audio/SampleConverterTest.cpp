/*
 * Feeds generated tones through the sample converter and measures the 16 kHz mono result by its
 * length, frequency and loudness instead of comparing single samples. A shared helper cuts a
 * recording into buffers, turns them into 16-bit samples where the format asks for it, and
 * collects the output of one converter. The last test covers formats and buffers that must be
 * refused.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "audio/SampleConverter.h"
#include "support/FakeAudioEngine.h"

namespace talvo::testing {
namespace {

// Feeds a recording through a converter in tap-sized buffers, as the capture thread does.
std::vector<float> convertAll(const Recording& recording) {
    // One converter serves the whole recording, so whatever it carries from one buffer to the next
    // is tested too.
    auto converter = SampleConverter::make(recording.format, 16000);
    EXPECT_TRUE(converter);
    std::vector<float> out;
    std::vector<std::int16_t> pcm;
    const std::uint32_t channels = recording.format.channels;
    for (std::size_t frame = 0; frame < recording.frames(); frame += 4096) {
        // The last buffer is usually short: 480000 frames make 117 full buffers and one of 768.
        const std::size_t count = std::min<std::size_t>(4096, recording.frames() - frame);
        const float* source = recording.interleaved.data() + frame * channels;
        AudioBuffer buffer{recording.format, source, count};
        if (recording.format.sampleType == SampleType::int16) {
            pcm.assign(count * channels, 0);
            for (std::size_t i = 0; i < pcm.size(); ++i) {
                // The cast truncates, so 0.3 becomes 9830. The source must stay within -1 and 1,
                // or the value does not fit in 16 bits.
                pcm[i] = static_cast<std::int16_t>(source[i] * 32767.0F);
            }
            // The pointer is taken after pcm is filled, because assign may move its storage.
            buffer.data = pcm.data();
        }
        EXPECT_TRUE(converter->convert(buffer, out));
    }
    return out;
}

// The range must not be empty, since its length is the divisor.
double rms(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    return std::sqrt(sum / static_cast<double>(to - from));
}

// Frequency from the count of upward zero crossings.
double frequency(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        crossings += samples[i - 1] < 0 && samples[i] >= 0 ? 1 : 0;
    }
    // 1900 crossings in 30400 samples give 1000 Hz. One crossing more or less shifts the result by
    // about 0.5 Hz, well within the tolerance of 2.
    return crossings * 16000.0 / static_cast<double>(to - from);
}

const std::vector<AudioFormat> kDeviceFormats = {
    {48000, 2, SampleType::float32}, {48000, 1, SampleType::float32}, {44100, 2, SampleType::int16},
    {44100, 1, SampleType::int16},   {8000, 1, SampleType::float32},  {8000, 2, SampleType::int16},
};

TEST(SampleConverterTest, SixteenThousandSamplesPerSecondFromEveryDeviceFormat) {
    for (const AudioFormat& format : kDeviceFormats) {
        const std::vector<float> out = convertAll(tone(format, 440, 10, 0.3F));
        // The margin of 160 samples is 0.1 percent of the ten seconds.
        EXPECT_NEAR(static_cast<double>(out.size()), 160000.0, 160.0)
            << format.sampleRate << " Hz, " << format.channels << " channels";
    }
}

TEST(SampleConverterTest, AToneKeepsItsFrequencyAndLevel) {
    for (const AudioFormat& format : kDeviceFormats) {
        if (format.sampleRate < 8000 * 2 * 1.1) {
            continue;  // 1 kHz is within 8 kHz's band too, but checked separately below
        }
        const std::vector<float> out = convertAll(tone(format, 1000, 2, 0.5F));
        // Guarantees that the ranges below, which begin at sample 1600, are not empty.
        ASSERT_GT(out.size(), 30000U);
        // Skip the filter's settling at the start.
        EXPECT_NEAR(frequency(out, 1600, out.size()), 1000.0, 2.0) << format.sampleRate;
        // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354.
        EXPECT_NEAR(rms(out, 1600, out.size()), 0.5 / std::sqrt(2.0), 0.005) << format.sampleRate;
    }
    const std::vector<float> out = convertAll(tone({8000, 1, SampleType::float32}, 1000, 2, 0.5F));
    EXPECT_NEAR(frequency(out, 1600, out.size()), 1000.0, 2.0);
    EXPECT_NEAR(rms(out, 1600, out.size()), 0.5 / std::sqrt(2.0), 0.005);
}

TEST(SampleConverterTest, StereoChannelsAreMixedDown) {
    Recording leftOnly = tone({48000, 2, SampleType::float32}, 1000, 1, 0.8F);
    // Odd positions hold the second channel. With it silent, averaging gives (0.8 + 0) / 2 = 0.4,
    // while adding the channels would leave 0.8.
    for (std::size_t i = 1; i < leftOnly.interleaved.size(); i += 2) {
        leftOnly.interleaved[i] = 0;
    }
    const std::vector<float> out = convertAll(leftOnly);
    EXPECT_NEAR(rms(out, 1600, out.size()), 0.4 / std::sqrt(2.0), 0.005);
}

TEST(SampleConverterTest, NoConverterForFormatsItCannotServe) {
    EXPECT_FALSE(SampleConverter::make({0, 1, SampleType::float32}, 16000));
    EXPECT_FALSE(SampleConverter::make({48000, 0, SampleType::float32}, 16000));
    EXPECT_FALSE(SampleConverter::make({1e9, 1, SampleType::float32}, 16000));
    auto converter = SampleConverter::make({48000, 1, SampleType::float32}, 16000);
    ASSERT_TRUE(converter);
    const float samples[4] = {};
    std::vector<float> out;
    // The sample rate alone differs from what the converter was made for, and that is enough for a
    // refusal.
    EXPECT_FALSE(converter->convert({{44100, 1, SampleType::float32}, samples, 4}, out))
        << "a buffer in another format is refused";
}

}  // namespace
}  // namespace talvo::testing
