/*
 * Plays a synthesised sentence into a virtual microphone, records it with a dictation session and
 * expects a local server to transcribe the recording word for word. flite writes the speech,
 * paplay sends it to the sink "micfeed", and the session captures it through the PulseAudio
 * engine; the samples then go up as WAV with the token of a fresh sign-up. It needs both tools and
 * a sound server whose default source hears that sink. Recording must be under way before playback
 * begins, or the first words are lost.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "audio/MacDictationSession.h"
#include "audio/WavEncoder.h"
#include "platform/linux/PulseAudioEngine.h"
#include "runtime/Clock.h"
#include "runtime/Json.h"
#include "runtime/ManualMainQueue.h"
#include "support/LocalServer.h"

namespace talvo::testing {
namespace {

// Compared exactly with the returned text, hence no capitals or punctuation. It must hold no
// apostrophe either, since it stands between single quotes in a shell command.
const std::string kSentence = "please send the quarterly report to the marketing team by friday";

void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a player opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// What the virtual microphone hears, through the real capture and recording, is what the server
// transcribes: a spoken sentence comes back word for word.
TEST(MicrophoneTranscriptionTest, ASentenceSpokenIntoTheMicrophoneIsTranscribedExactly) {
    // The process id keeps runs at the same time out of each other's files.
    const std::filesystem::path folder =
        std::filesystem::path(::testing::TempDir()) / ("talvo-mic-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path speech = folder / "speech.wav";
    const std::filesystem::path silence = folder / "silence.wav";
    ASSERT_EQ(std::system(
                  ("flite -voice rms -t '" + kSentence + "' -o '" + speech.string() + "'").c_str()),
              0);
    // 8000 samples at 16000 a second make the half second of silence played after the speech.
    writeFile(silence, encodeWAV(std::vector<float>(8000, 0.0F), 16000).value());

    SystemWallClock clock;
    LocalServer local{clock};
    local.start();
    httplib::Client http(local.configuration.backendURL);
    const auto signedUp = http.Post("/auth/v1/signup", {{"apikey", local.settings.publishableKey}},
                                    R"({"email":"mic@example.com","password":"correct horse 42"})",
                                    "application/json");
    // The result is tested before its status, because a failed connection leaves no response to
    // read.
    ASSERT_TRUE(signedUp && signedUp->status == 200);
    const std::string token = Json::parse(signedUp->body).at("access_token");

    ManualMainQueue queue;
    PulseAudioEngineFactory microphone;
    MacDictationSession session(queue, microphone);
    session.start();
    // The microphone opens on a thread of its own; the recording is under way once it has.
    queue.runUntil([&] { return session.state().get() != RecordingState::idle(); }, 10);
    // Leaving idle can also mean a failure, so the state itself is checked and its message
    // printed.
    ASSERT_TRUE(session.state().get().isRecording()) << session.state().get().message();
    // Half a second of silence after the sentence carries its last word through the source.
    ASSERT_EQ(std::system(("paplay --device=micfeed '" + speech.string() +
                           "' && paplay --device=micfeed '" + silence.string() + "'")
                              .c_str()),
              0);
    const std::vector<float> samples = session.stop();
    queue.runUntilIdle();
    // 16000 samples are one second at the capture rate.
    EXPECT_GT(samples.size(), 16000U) << "seconds of speech were recorded";

    // The rate written here must match that of the captured samples, or the speech would play too
    // fast or too slow.
    const std::vector<std::uint8_t> wav = encodeWAV(samples, 16000).value();
    const auto transcribed = http.Post("/v1/transcribe", {{"Authorization", "Bearer " + token}},
                                       std::string(wav.begin(), wav.end()), "audio/wav");
    ASSERT_TRUE(transcribed);
    ASSERT_EQ(transcribed->status, 200) << transcribed->body;
    EXPECT_EQ(Json::parse(transcribed->body).at("text"), kSentence);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace talvo::testing
