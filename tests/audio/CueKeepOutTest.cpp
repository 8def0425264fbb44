/*
 * Checks how CueKeepOut finds a cue's echo in synthetic recordings at 16 kHz and blanks it out.
 * The helper mixes noise, echo and speech from a fixed seed, find() locates the stretch, and
 * silence() then zeroes it piece by piece in the same buffer. Inputs that hold no echo must give
 * an empty result.
 */
#include <gtest/gtest.h>

#include <random>

#include "audio/CueKeepOut.h"
#include "support/CueSweep.h"

namespace talvo::testing {
namespace {

// A second of a recording: room noise, with the cue's echo at `at` (scaled, and with a faint
// reflection 7 ms later), and speech-like noise from `speechFrom` on.
std::vector<float> recording(std::optional<std::size_t> at, double echoLevel,
                             std::size_t speechFrom = 16000) {
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0, 0.003F);
    std::vector<float> samples(16000);
    for (float& sample : samples) {
        sample = noise(random);
    }
    const std::vector<float> cue = cueSweep();
    if (at) {
        for (std::size_t i = 0; i < cue.size(); ++i) {
            // Not bounds-checked, unlike the reflection below: `at` plus the cue's length must
            // stay within 16000 samples. The latest case, 10000 + 1760, does.
            samples[*at + i] += static_cast<float>(echoLevel * cue[i]);
            if (*at + i + 112 < samples.size()) {
                samples[*at + i + 112] += static_cast<float>(0.2 * echoLevel * cue[i]);
            }
        }
    }
    std::normal_distribution<float> speech(0, 0.1F);
    for (std::size_t i = speechFrom; i < samples.size(); ++i) {
        samples[i] += speech(random);
    }
    return samples;
}

TEST(CueKeepOutTest, TheCuesEchoIsFoundWhereverItLandsAndOnlyThereSilenced) {
    const CueKeepOut keepOut(cueSweep());
    struct Case {
        const char* what;
        std::optional<std::size_t> at;
        double level;
        std::size_t speechFrom;
        bool found;
    };
    const Case cases[] = {
        {"at once, loud", 0, 1.0, 16000, true},
        {"after the output's delay", 3200, 0.3, 16000, true},
        {"late and faint", 10000, 0.05, 16000, true},
        {"under speech that began with it", 4000, 0.3, 4000, true},
        {"not heard (headphones)", std::nullopt, 0, 16000, false},
        {"speech only", std::nullopt, 0, 2000, false},
    };
    for (const Case& c : cases) {
        std::vector<float> samples = recording(c.at, c.level, c.speechFrom);
        const std::optional<CueKeepOut::Stretch> found = keepOut.find(samples);
        ASSERT_EQ(found.has_value(), c.found) << c.what;
        if (!found) {
            continue;
        }
        // The stretch must cover the whole 1760-sample cue and may exceed it by at most 960
        // samples in all, 2720 together.
        EXPECT_LE(found->begin, *c.at) << c.what;
        EXPECT_GE(found->end, *c.at + 1760) << c.what;
        EXPECT_LE(found->end - found->begin, 1760U + 2 * 480U)
            << c.what << ": no more than the cue";
        // Silenced in pieces, as a recording is streamed.
        for (std::size_t offset = 0; offset < samples.size(); offset += 2400) {
            const std::size_t length = std::min<std::size_t>(2400, samples.size() - offset);
            // The offset places each piece within the recording. With the echo at 3200 the stretch
            // crosses the piece boundary at 4800, so at least two calls must each zero their own
            // part.
            CueKeepOut::silence(std::span(samples).subspan(offset, length), offset, *found);
        }
        for (std::size_t i = found->begin; i < found->end; ++i) {
            ASSERT_EQ(samples[i], 0.0F) << c.what << " at " << i;
        }
        // `end` is exclusive, and the noise makes an exact zero there practically impossible
        // unless silencing ran too far.
        EXPECT_NE(samples[found->end], 0.0F) << c.what << ": what follows stays";
    }
}

TEST(CueKeepOutTest, ARecordingTooShortOrAnEmptyCueFindsNothing) {
    // 1000 samples cannot hold the 1760-sample cue.
    EXPECT_FALSE(CueKeepOut(cueSweep()).find(std::vector<float>(1000, 0.1F)));
    EXPECT_FALSE(CueKeepOut({}).find(recording(0, 1.0)));
    EXPECT_FALSE(CueKeepOut(cueSweep()).find(std::vector<float>(16000, 0.0F))) << "silence";
}

}  // namespace
}  // namespace talvo::testing
