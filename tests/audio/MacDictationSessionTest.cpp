/*
 * Drives MacDictationSession through recordings played by a fake audio engine and checks the
 * samples, states, levels and log lines that come out. States reach the observers only when the
 * manual main queue runs, so a typical test starts, waits for playback, stops, and runs the queue
 * before it looks. Some tests call handleTapBuffer() directly to place a buffer at an exact
 * moment. LevelMeter and SampleChunks are also tested on their own, without a session.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/MacDictationSession.h"
#include "runtime/Log.h"
#include "runtime/ManualMainQueue.h"
#include "support/FakeAudioEngine.h"

namespace talvo::testing {
namespace {

// Members are destroyed in reverse order, so both subscriptions end before the vectors they write
// to and the session they observe, and the session goes before the queue and engines it was given.
// The default recording is a two-second stereo tone at 48 kHz, which comes back as about 32000
// samples at 16 kHz.
class MacDictationSessionTest : public ::testing::Test {
  protected:
    MacDictationSessionTest() {
        engines.recording = tone({48000, 2, SampleType::float32}, 440, 2, 0.5F);
        stateSubscription =
            session.state().observe([this](const RecordingState& s) { states.push_back(s); });
        levelSubscription =
            session.audioLevel().observe([this](const float& l) { levels.push_back(l); });
        // Drops anything delivered while subscribing, so the tests count only what happens
        // afterwards.
        states.clear();
        levels.clear();
    }

    // Starts, lets the fake microphone play everything, and stops.
    std::vector<float> recordAll() {
        session.start();
        engines.last->waitUntilPlayed();
        std::vector<float> samples = session.stop();
        queue.runUntilIdle();
        return samples;
    }

    ScopedLogCapture logs;
    ManualMainQueue queue;
    FakeAudioEngineFactory engines;
    MacDictationSession session{queue, engines};
    std::vector<RecordingState> states;
    std::vector<float> levels;
    Subscription stateSubscription;
    Subscription levelSubscription;
};

TEST_F(MacDictationSessionTest, ARecordingPublishesRecordingThenIdleAndReturnsItsSamples) {
    session.start();
    EXPECT_TRUE(states.empty()) << "published one main-queue turn later";
    queue.runUntilIdle();
    EXPECT_EQ(states, (std::vector<RecordingState>{RecordingState::recording()}));
    engines.last->waitUntilPlayed();
    const std::vector<float> samples = session.stop();
    queue.runUntilIdle();
    // Two seconds at 16000 samples a second; the margin of 32 samples is 2 ms.
    EXPECT_NEAR(static_cast<double>(samples.size()), 32000.0, 32.0);
    EXPECT_EQ(states.back(), RecordingState::idle());
    EXPECT_EQ(session.audioLevel().get(), 0.0F);
    EXPECT_GT(*std::max_element(levels.begin(), levels.end()), 0.5F) << "the meter moved";
}

TEST_F(MacDictationSessionTest, StopWithoutAStartReturnsNothingAndPublishesNothing) {
    EXPECT_TRUE(session.stop().empty());
    queue.runUntilIdle();
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(levels.empty());
}

TEST_F(MacDictationSessionTest, StopTwiceReturnsTheSamplesOnce) {
    EXPECT_FALSE(recordAll().empty());
    EXPECT_TRUE(session.stop().empty());
    EXPECT_EQ(engines.made, 1);
}

TEST_F(MacDictationSessionTest, AFailedStartPublishesTheErrorAndTheNextStopIdle) {
    engines.startError = Error{"com.apple.coreaudio.avfaudio", -10868, "No input device"};
    session.start();
    queue.runUntilIdle();
    // The state carries only the message, while the log line also has the error's domain and code.
    EXPECT_EQ(states, (std::vector<RecordingState>{
                          RecordingState::error("Audio start failed: No input device")}));
    EXPECT_TRUE(
        logs->contains("Recorder", LogLevel::error,
                       "audio start failed: com.apple.coreaudio.avfaudio -10868 No input device"));
    // Unlike a stop without a start, this one publishes idle, which replaces the error.
    EXPECT_TRUE(session.stop().empty());
    queue.runUntilIdle();
    EXPECT_EQ(states.back(), RecordingState::idle());
}

TEST_F(MacDictationSessionTest, AChosenMicrophoneGoneAtTheStartGivesWayToTheDefault) {
    session.useSource("usb");
    engines.missing = {"usb"};
    const std::vector<float> samples = recordAll();
    // One start makes two attempts, the chosen microphone and then the default, and no error is
    // published in between.
    EXPECT_EQ(engines.sources, (std::vector<std::string>{"usb", ""}));
    EXPECT_EQ(states.front(), RecordingState::recording());
    EXPECT_NEAR(static_cast<double>(samples.size()), 32000.0, 32.0);
    // Back: the next recording opens it again.
    engines.missing.clear();
    recordAll();
    EXPECT_EQ(engines.sources.back(), "usb");
}

TEST_F(MacDictationSessionTest, AMicrophoneLostMidRecordingEndsItAsAnErrorNotAsAShortRecording) {
    engines.lossAfterPlaying = Error{"Microphone", 2, "Connection terminated"};
    session.start();
    engines.last->waitUntilPlayed();
    queue.runUntilIdle();
    EXPECT_EQ(states, (std::vector<RecordingState>{
                          RecordingState::recording(),
                          RecordingState::error("Audio capture ended: Connection terminated")}));
    EXPECT_EQ(session.audioLevel().get(), 0.0F);
    EXPECT_TRUE(
        logs->contains("Recorder", LogLevel::error, "audio capture ended: Connection terminated"));
    EXPECT_TRUE(session.stop().empty()) << "the fragment is not handed on as a recording";

    engines.lossAfterPlaying.reset();
    EXPECT_FALSE(recordAll().empty()) << "the next recording works";
}

TEST_F(MacDictationSessionTest, AMicrophoneOpenedAheadKeepsOnlyWhatItHearsAfterTheStart) {
    session.prepare();
    engines.last->waitUntilPlayed();  // heard before the press: neither kept nor metered
    queue.runUntilIdle();
    EXPECT_TRUE(levels.empty());
    session.start();
    queue.runUntilIdle();
    EXPECT_EQ(states, (std::vector<RecordingState>{RecordingState::recording()}));
    // Everything was played before the start, so nothing is left to return.
    EXPECT_TRUE(session.stop().empty());
    EXPECT_EQ(engines.made, 1) << "the start took the microphone already open";

    // Holds playback back until speak(), so the whole tone falls after the start and all of it is
    // kept.
    engines.holdUntilSpoken = true;
    session.prepare();
    session.start();
    engines.last->speak();
    engines.last->waitUntilPlayed();
    EXPECT_NEAR(static_cast<double>(session.stop().size()), 32000.0, 32.0);
    EXPECT_EQ(engines.made, 2);

    session.prepare();
    session.abandonPrepared();
    session.start();
    // Two were made before; prepare() makes the third and, as that one is abandoned, start() the
    // fourth.
    EXPECT_EQ(engines.made, 4) << "an abandoned microphone is closed, the next start opens one";
    session.stop();
}

TEST_F(MacDictationSessionTest, AMicrophoneSlowToOpenIsWaitedForAwayFromTheMainThread) {
    engines.startsOffThread = true;
    // The closed gate keeps the microphone opening until the test lets it through, so the order of
    // events does not depend on timing.
    engines.gate->close();
    session.prepare();
    session.start();  // returns while the microphone is still opening
    queue.runUntilIdle();
    EXPECT_TRUE(states.empty()) << "not recording before the microphone is open";
    engines.gate->open();
    ASSERT_TRUE(queue.runUntil([&] { return !states.empty(); }, 10));
    EXPECT_EQ(states, (std::vector<RecordingState>{RecordingState::recording()}));
    engines.last->waitUntilPlayed();
    EXPECT_NEAR(static_cast<double>(session.stop().size()), 32000.0, 32.0);
    EXPECT_EQ(engines.made, 1) << "the start took the microphone that was opening";

    // Let go of while still opening: closed once it opens, and nothing is published.
    engines.gate->close();
    const int goneBefore = engines.gate->gone();
    session.start();
    EXPECT_TRUE(session.stop().empty());
    engines.gate->open();
    // Closed on a thread of its own, which posts nothing: watched rather than awaited.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (engines.gate->gone() != goneBefore + 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(engines.gate->gone(), goneBefore + 1);
    queue.runUntilIdle();
    EXPECT_EQ(states.back(), RecordingState::idle());

    // A microphone that fails to open says so once it has tried.
    engines.startError = Error{"Microphone", 3, "No microphone found"};
    session.start();
    const RecordingState failed = RecordingState::error("Audio start failed: No microphone found");
    EXPECT_TRUE(queue.runUntil([&] { return states.back() == failed; }, 10));
    session.stop();
}

TEST_F(MacDictationSessionTest, NoConverterIsAnUnavailableConverterError) {
    // No converter can be made from a format without channels, so the start fails although no
    // engine error is set.
    engines.recording.format.channels = 0;
    session.start();
    queue.runUntilIdle();
    EXPECT_EQ(states, (std::vector<RecordingState>{RecordingState::error(
                          "Audio start failed: AVAudioConverter unavailable")}));
    EXPECT_TRUE(logs->contains("Recorder", LogLevel::error,
                               "audio start failed: MacDictationSession 1 AVAudioConverter "
                               "unavailable"));
}

TEST_F(MacDictationSessionTest, ABufferDeliveredAfterStopIsNotInTheNextRecording) {
    const std::vector<float> first = recordAll();
    // A buffer that was in flight on the capture thread when the recording stopped.
    auto converter = SampleConverter::make({16000, 1, SampleType::float32}, 16000);
    const std::vector<float> late(4096, 0.9F);
    // Called after the stop, when no recording runs, so the session has to discard it. Kept, its
    // 4096 samples would make the next recording about 20096 long with a peak of 0.9, failing both
    // checks below.
    session.handleTapBuffer({{16000, 1, SampleType::float32}, late.data(), late.size()},
                            *converter);

    engines.recording = tone({16000, 1, SampleType::float32}, 440, 1, 0.1F);
    const std::vector<float> second = recordAll();
    EXPECT_NEAR(static_cast<double>(second.size()), 16000.0, 16.0);
    EXPECT_LT(*std::max_element(second.begin(), second.end()), 0.2F);
}

TEST_F(MacDictationSessionTest, SilenceKeepsTheLevelAtZeroAndALoudBufferPublishesThreeQuarters) {
    // A constant 0.01 lies below the noise floor, so the level stays at zero, and an unchanged
    // level is not published.
    engines.recording =
        Recording{{16000, 1, SampleType::float32}, std::vector<float>(16000, 0.01F)};
    session.start();
    engines.last->waitUntilPlayed();
    queue.runUntilIdle();
    EXPECT_TRUE(levels.empty()) << "nothing above the noise floor";

    auto converter = SampleConverter::make({16000, 1, SampleType::float32}, 16000);
    const std::vector<float> loud(4096, 0.9F);
    session.handleTapBuffer({{16000, 1, SampleType::float32}, loud.data(), loud.size()},
                            *converter);
    queue.runUntilIdle();
    ASSERT_FALSE(levels.empty());
    // The first loud buffer sets the ceiling to its own level, a ratio of 1. Three quarters of the
    // new ratio plus a quarter of the old level, 0, gives 0.75.
    EXPECT_FLOAT_EQ(levels.back(), 0.75F);
    session.stop();
}

TEST_F(MacDictationSessionTest, StoppingWhileTheMicrophoneStreamsIsSafe) {
    engines.recording = tone({48000, 2, SampleType::float32}, 440, 30, 0.5F);
    for (int i = 0; i < 5; ++i) {
        session.start();
        const std::vector<float> samples = session.stop();
        // The stop may fall anywhere in the 30 seconds, so only the upper limit is certain.
        EXPECT_LE(samples.size(), 30U * 16000U);
    }
    queue.runUntilIdle();
    EXPECT_EQ(states.back(), RecordingState::idle());
}

TEST(LevelMeterTest, FollowsTheWorkedExample) {
    LevelMeter meter;
    struct Step {
        float peak;
        float ceiling;
        float smoothed;
    };
    // The numbers fit a level of the peak less 0.012, a ceiling that falls by 3% a step, and
    // smoothing of 0.75 new to 0.25 old. Second step: ceiling 0.488 * 0.97 = 0.47336, ratio 0.088
    // / 0.47336 = 0.18591, smoothed 0.75 * 0.18591 + 0.25 * 0.75 = 0.32693.
    for (const Step& step : {Step{0.5F, 0.488F, 0.75F}, Step{0.1F, 0.47336F, 0.32693F},
                             Step{0.0F, 0.45916F, 0.08173F}, Step{0.0F, 0.44538F, 0.02043F}}) {
        std::vector<float> samples(64, 0.0F);
        samples[8] = step.peak;
        samples[9] = 1.0F;  // not at a multiple of four: ignored
        const float smoothed = meter.update(LevelMeter::levelOf(samples));
        EXPECT_NEAR(meter.levelCeiling(), step.ceiling, 1e-5);
        EXPECT_NEAR(smoothed, step.smoothed, 1e-5);
    }
}

TEST_F(MacDictationSessionTest, LongRecordingsComeBackWholeAcrossChunksAndRecordings) {
    // At the target rate the samples pass through unchanged, so every one can be checked.
    Recording ramp{{16000, 1, SampleType::float32}, {}};
    const std::size_t total = 2 * SampleChunks::kChunkSamples + 12345;
    for (std::size_t i = 0; i < total; ++i) {
        // The value rises with the position, so a lost, repeated or misplaced stretch shows up in
        // the exact comparison.
        ramp.interleaved.push_back(static_cast<float>(i) / static_cast<float>(total));
    }
    engines.recording = ramp;
    // The main queue never runs while the first recording plays, so the spares run out and the
    // capture thread must make its own chunk rather than lose audio.
    session.start();
    engines.last->waitUntilPlayed();
    EXPECT_EQ(session.stop(), ramp.interleaved);
    queue.runUntilIdle();
    EXPECT_EQ(recordAll(), ramp.interleaved) << "a second recording starts empty";
}

TEST(SampleChunksTest, AppendsAcrossChunkBoundariesUntilTheSparesRunOut) {
    SampleChunks chunks;
    chunks.addSpare(SampleChunks::makeChunk());
    chunks.addSpare(SampleChunks::makeChunk());
    std::vector<float> expected;
    // The second piece fills the first chunk exactly, the single sample opens the second chunk,
    // and the last piece is one sample too long for the space left.
    const std::size_t pieces[] = {1000, SampleChunks::kChunkSamples - 1000, 1,
                                  SampleChunks::kChunkSamples};
    for (std::size_t count : pieces) {
        std::vector<float> piece(count);
        for (std::size_t k = 0; k < count; ++k) {
            piece[k] = static_cast<float>(expected.size() + k);
        }
        // append() returns how many samples it took, here kChunkSamples - 1 for the last piece,
        // and only those are expected back.
        const std::size_t taken = chunks.append(piece.data(), piece.size());
        expected.insert(expected.end(), piece.begin(),
                        piece.begin() + static_cast<std::ptrdiff_t>(taken));
    }
    EXPECT_EQ(chunks.size(), 2 * SampleChunks::kChunkSamples) << "full, with no spare left";
    EXPECT_EQ(chunks.spareCount(), 0U);
    EXPECT_EQ(chunks.flatten(), expected);

    SampleChunks filled = chunks.takeFilled();
    EXPECT_EQ(chunks.size(), 0U);
    // takeFilled() moved the filled chunks out; recycling hands them back as spares for later
    // appends.
    filled.recycleInto(chunks);
    EXPECT_EQ(chunks.spareCount(), SampleChunks::kSpareChunks);
}

TEST_F(MacDictationSessionTest, BuffersInAnUnexpectedFormatAreDroppedWithOneLinePerRecording) {
    // The microphone has no samples of its own, so anything stop() returned would come from the
    // stray buffers.
    engines.recording = Recording{{48000, 2, SampleType::float32}, {}};
    auto converter = SampleConverter::make({48000, 2, SampleType::float32}, 16000);
    std::vector<std::int16_t> frames(2 * 512);
    // Rate and sample type both differ from the converter's input. The 1024 interleaved values are
    // 512 stereo frames.
    const AudioBuffer stray{{44100, 2, SampleType::int16}, frames.data(), 512};
    const std::string line = "dropping buffers the converter cannot take (512 frames)";
    for (int recording = 1; recording <= 2; ++recording) {
        session.start();
        for (int i = 0; i < 3; ++i) {
            session.handleTapBuffer(stray, *converter);
        }
        EXPECT_TRUE(session.stop().empty());
        // The count grows by one per recording although three buffers are dropped, so the one-line
        // limit must reset between recordings.
        EXPECT_EQ(logs->count("Recorder", line), static_cast<std::size_t>(recording));
    }
}

}  // namespace
}  // namespace talvo::testing
