/*
 * Checks the path from a posted WAV recording to its text, from the inside out: first direct calls
 * to `splitAtPauses`, then a `Transcriber` with fake recognisers, then HTTP requests to a running
 * server that uses the built-in recogniser or a scripted engine. The recordings are made here:
 * `bursts` gives tones and pauses, `spoken` gives speech from flite, and `wav` wraps either for
 * posting. The HTTP fixtures build on `ServerTest`, and a restart replaces its server and client
 * but keeps the signed-in session usable.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <latch>
#include <optional>
#include <random>

#include "../support/ScriptedHttpServer.h"
#include "Jwt.h"
#include "ServerFixture.h"
#include "Transcriber.h"
#include "Wav.h"

namespace talvo::server {
namespace {

using namespace std::chrono_literals;
using talvo::testing::RecordedRequest;
using talvo::testing::ScriptedResponse;
using talvo::testing::ScriptedServer;

constexpr std::size_t kRate = Transcriber::kSamplesPerSecond;
// A sentence the built-in recogniser gets right, word for word, from flite's voice.
constexpr const char* kSentence =
    "please send the quarterly report to the marketing team by friday";

// A 44-byte header as the application writes it, then the samples.
std::string wav(const std::vector<std::int16_t>& samples) {
    // WAV numbers are little-endian, so the lowest byte goes first: 38 becomes 26 00 00 00 in hex.
    const auto put32 = [](std::string& out, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(char(value >> (8 * i) & 0xff));
        }
    };
    const auto put16 = [](std::string& out, std::uint16_t value) {
        out.push_back(char(value & 0xff));
        out.push_back(char(value >> 8));
    };
    // Two bytes per sample. An empty vector gives 0, and the result is then the bare 44-byte
    // header.
    const auto dataBytes = std::uint32_t(samples.size() * 2);
    std::string out = "RIFF";
    // The RIFF size leaves out the 8 bytes up to and including itself, so the header counts for 44
    // - 8 = 36. One sample gives 38.
    put32(out, 36 + dataBytes);
    out += "WAVEfmt ";
    put32(out, 16);
    // From here the offsets matter to the tests that patch single fields: format tag at 20,
    // channels at 22, sample rate at 24, bits per sample at 34.
    put16(out, 1);
    put16(out, 1);
    put32(out, kRate);
    put32(out, kRate * 2);
    put16(out, 2);
    put16(out, 16);
    out += "data";
    put32(out, dataBytes);
    // The samples are copied as they lie in memory, which matches the WAV byte order on a
    // little-endian machine.
    out.append(reinterpret_cast<const char*>(samples.data()), dataBytes);
    return out;
}

// Bursts of a 300 Hz tone `burst` seconds long with `gap` seconds of silence between them.
std::vector<std::int16_t> bursts(int count, double burst, double gap) {
    std::vector<std::int16_t> samples;
    for (int b = 0; b < count; ++b) {
        for (std::size_t i = 0; i < std::size_t(burst * kRate); ++i) {
            samples.push_back(std::int16_t(8000 * std::sin(2 * M_PI * 300 * double(i) / kRate)));
        }
        // The gap follows the last burst as well, so the length is count * (burst + gap): 12
        // bursts of 2.0 s with 0.6 s gaps make 31.2 s.
        samples.resize(samples.size() + std::size_t(gap * kRate));
    }
    return samples;
}

// Looks at two samples because a tone passes through zero, where one sample alone would seem
// silent. At 16 kHz, five samples after a zero crossing the 300 Hz tone is already at about 4400.
// `at + 5` must lie inside the recording.
bool loud(const std::vector<std::int16_t>& samples, std::size_t at) {
    return std::abs(samples[at]) > 100 || std::abs(samples[at + 5]) > 100;
}

// The second argument is the piece length aimed for where there are pauses, the third the limit
// that holds without them; both are in samples. Here each tone is followed by a pause, so no piece
// may exceed 8 s, and 31.2 s of recording then needs at least four.
TEST(SplitAtPausesTest, CutsOnlyInPausesAndDropsSilence) {
    const auto speech = bursts(12, 2.0, 0.6);  // 31.2 s
    const auto pieces = splitAtPauses(speech, 8 * kRate, 25 * kRate);
    ASSERT_GE(pieces.size(), 4U);
    EXPECT_EQ(pieces.front().begin, 0U);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_LE(pieces[i].end - pieces[i].begin, 8 * kRate) << i;
        if (i > 0) {
            EXPECT_EQ(pieces[i].begin, pieces[i - 1].end) << "nothing between pieces is lost";
            EXPECT_FALSE(loud(speech, pieces[i].begin)) << "cut inside a word at " << i;
        }
    }

    // The fixed seed gives the same noise on every run. At no more than 30 either way, against
    // 8000 for the tone in `bursts`, it has to count as silence.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> hiss(-30, 30);
    std::vector<std::int16_t> roomTone(20 * kRate);
    for (auto& sample : roomTone) {
        sample = std::int16_t(hiss(random));
    }
    EXPECT_TRUE(
        splitAtPauses(std::vector<std::int16_t>(20 * kRate), 8 * kRate, 25 * kRate).empty());
    EXPECT_TRUE(splitAtPauses(roomTone, 8 * kRate, 25 * kRate).empty());
    EXPECT_TRUE(splitAtPauses({}, 8 * kRate, 25 * kRate).empty());

    // Leading and trailing silence hold no speech and are left out.
    std::vector<std::int16_t> padded(30 * kRate);
    const auto word = bursts(1, 1.0, 0);
    // The word fills seconds 14 to 15 of 30. The checks below ask that the piece cover it, and
    // leave room for some silence kept on either side.
    std::copy(word.begin(), word.end(), padded.begin() + 14 * kRate);
    const auto kept = splitAtPauses(padded, 8 * kRate, 25 * kRate);
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_LE(kept[0].begin, 14 * kRate);
    EXPECT_GE(kept[0].end, 15 * kRate);
}

// With no pause to cut in, the 25 s limit forces a cut inside the tone. 60 s needs at least three
// such pieces, and the last must reach the end of the recording.
TEST(SplitAtPausesTest, SpeechWithoutPausesIsCutWithinTheLimit) {
    const auto talk = bursts(1, 60.0, 0);
    const auto pieces = splitAtPauses(talk, 8 * kRate, 25 * kRate);
    ASSERT_GE(pieces.size(), 3U);
    EXPECT_EQ(pieces.back().end, talk.size());
    for (const auto& piece : pieces) {
        EXPECT_LE(piece.end - piece.begin, 25 * kRate);
    }
}

// Recognizers that name the piece they were given and wait for the test's go-ahead.
struct ScriptedRecognizers {
    std::mutex mutex;
    std::vector<std::size_t> heard;  // piece lengths, in the order recognized
    std::latch firstStarted{1};
    std::latch goAhead{1};

    // The returned factory and the recognisers it makes keep a plain pointer to this object, so it
    // must outlive the `Transcriber` that uses them. Tests ensure that by declaring it first.
    RecognizerFactory factory() {
        struct Fake : Recognizer {
            ScriptedRecognizers* owner;
            explicit Fake(ScriptedRecognizers* o) : owner(o) {}
            std::string recognize(std::span<const std::int16_t> samples) override {
                {
                    // The lock ends with this block, before the wait below, so a recogniser that
                    // is held up does not keep others or the test from `heard`.
                    std::lock_guard lock(owner->mutex);
                    owner->heard.push_back(samples.size());
                }
                owner->firstStarted.count_down();
                owner->goAhead.wait();
                // Appended rather than `"w" + std::to_string(...)`, which GCC 12's -Wrestrict
                // misreads in optimised builds.
                std::string word = "w";
                // Whole seconds, rounded down: a piece of 3.5 s becomes "w3".
                word += std::to_string(samples.size() / kRate);
                return word;
            }
        };
        return [this] { return std::make_unique<Fake>(this); };
    }
};

// The second argument of 1 has pieces recognised one at a time, which makes the order in `heard`
// meaningful. The long recording is caught in its first piece while the short one is submitted,
// and then both run on.
TEST(TranscriberTest, ALongRecordingDoesNotHoldUpAShortOne) {
    ScriptedRecognizers recognizers;
    Transcriber transcriber(recognizers.factory(), 1);
    const auto longTalk = bursts(30, 2.0, 0.6);  // 78 s
    const auto shortTalk = bursts(1, 3.0, 0.5);

    auto longText = transcriber.submit(longTalk);
    // Without this wait the short recording could be picked up first, and the test would prove
    // nothing about overtaking.
    recognizers.firstStarted.wait();
    auto shortText = transcriber.submit(shortTalk);
    // Must come before either `get()`, since the recogniser is blocked until then and no result
    // could arrive.
    recognizers.goAhead.count_down();

    ASSERT_EQ(shortText.get(), "w3");
    const std::optional<std::string> joined = longText.get();
    ASSERT_TRUE(joined.has_value());
    std::lock_guard lock(recognizers.mutex);
    ASSERT_GE(recognizers.heard.size(), 4U) << "the long recording is split";
    EXPECT_EQ(recognizers.heard[1], shortTalk.size())
        << "the short one goes second, not after every piece of the long one";
    // Each recognition yields one "w", and one of them belonged to the short recording. With 11
    // entries in `heard`, the joined text must hold 10.
    EXPECT_EQ(std::count(joined->begin(), joined->end(), 'w'), recognizers.heard.size() - 1)
        << "every piece's words are joined in order: " << *joined;
}

// The exception thrown by the factory must not come out of the future; the caller gets an empty
// optional instead.
TEST(TranscriberTest, NoModelMeansNoTranscript) {
    Transcriber transcriber(
        []() -> std::unique_ptr<Recognizer> { throw std::runtime_error("missing model"); }, 2);
    EXPECT_EQ(transcriber.submit(bursts(1, 1.0, 0)).get(), std::nullopt);
}

class TranscribeTest : public ServerTest {
  protected:
    // The base constructor has already started the server, so signing up over HTTP works here. The
    // longer timeout belongs to this client and is gone after `restart()`.
    TranscribeTest() {
        ana = signUp("ana@example.com");
        // Loading the model takes a while under the sanitizers.
        client->set_read_timeout(60, 0);
    }
    // Unlike `post`, this sends the body as it is and adds no `apikey` header. The result is empty
    // if no answer came, so tests check it before reading the status.
    httplib::Result transcribe(const std::string& body, httplib::Headers headers,
                               const char* contentType = "audio/wav") {
        return client->Post("/v1/transcribe", headers, body, contentType);
    }
    // Reads `ana` at the time of the call, so a test that signs up again gets the new token from
    // then on.
    httplib::Headers bearer() {
        return {{"Authorization", "Bearer " + ana["access_token"].get<std::string>()}};
    }
    json ana;
};

// Speech from Debian's flite, 16 kHz mono 16-bit as the rms voice makes it.
std::vector<std::int16_t> spoken(const std::string& sentence) {
    const std::string path =
        ::testing::TempDir() + "talvo-flite-" + std::to_string(::getpid()) + ".wav";
    // The sentence stands between single quotes in a shell command, so it must not contain one
    // itself.
    const std::string command = "flite -voice rms -t '" + sentence + "' -o " + path;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    std::remove(path.c_str());
    auto samples = readPcm16MonoWav(bytes);
    EXPECT_TRUE(std::holds_alternative<std::vector<std::int16_t>>(samples))
        << "flite did not write 16 kHz mono 16-bit PCM";
    // A failed check above does not stop the function. The empty vector lets the caller go on,
    // with the test already marked as failed.
    return std::holds_alternative<std::vector<std::int16_t>>(samples)
               ? std::get<std::vector<std::int16_t>>(samples)
               : std::vector<std::int16_t>{};
}

TEST_F(TranscribeTest, ASpokenSentenceComesBackAsText) {
    auto response = transcribe(wav(spoken(kSentence)), bearer());
    ASSERT_TRUE(response);
    ASSERT_EQ(response->status, 200) << response->body;
    EXPECT_EQ(json::parse(response->body), json({{"text", kSentence}}));
}

TEST_F(TranscribeTest, RefusesWhatIsNotTheContractsWavAndGoesOnServing) {
    const std::string good = wav(std::vector<std::int16_t>(kRate));
    // Overwrites bytes without changing the length, so a patched recording differs from the good
    // one in that field alone.
    const auto patched = [&](std::size_t at, std::string bytes) {
        std::string body = good;
        body.replace(at, bytes.size(), bytes);
        return body;
    };
    // The claims are those of a current session, with an expiry an hour ahead on the server's
    // clock, so the signature is what must cause the refusal.
    const std::string otherSecret = signJwt(
        {{"sub", ana["user"]["id"]}, {"role", "authenticated"}, {"exp", clock.load() + 3600}},
        std::string(40, 's'));
    struct Case {
        std::string what;
        std::string body;
        httplib::Headers headers;
        const char* contentType;
        int status;
    };
    // The patches with zero bytes pass an explicit length, because a plain literal would end at
    // the first zero. The bytes 44 ac 00 00 read as 0xac44, which is 44100. The case for 413 is
    // one sample longer than 600 s.
    const std::vector<Case> cases = {
        {"no token", good, {}, "audio/wav", 401},
        {"another secret's token",
         good,
         {{"Authorization", "Bearer " + otherSecret}},
         "audio/wav",
         401},
        {"wrong magic", patched(0, "RIFX"), bearer(), "audio/wav", 400},
        {"not PCM", patched(20, std::string("\3\0", 2)), bearer(), "audio/wav", 400},
        {"stereo", patched(22, std::string("\2\0", 2)), bearer(), "audio/wav", 400},
        {"8-bit", patched(34, std::string("\x08\0", 2)), bearer(), "audio/wav", 400},
        {"44.1 kHz", patched(24, std::string("\x44\xac\0\0", 4)), bearer(), "audio/wav", 400},
        {"data length disagrees", good.substr(0, good.size() - 2), bearer(), "audio/wav", 400},
        {"truncated header", good.substr(0, 30), bearer(), "audio/wav", 400},
        {"empty", "", bearer(), "audio/wav", 400},
        {"not audio", good, bearer(), "application/json", 415},
        {"over ten minutes", wav(std::vector<std::int16_t>(600 * kRate + 1)), bearer(), "audio/wav",
         413},
    };
    for (const Case& c : cases) {
        auto response = transcribe(c.body, c.headers, c.contentType);
        ASSERT_TRUE(response) << c.what;
        EXPECT_EQ(response->status, c.status) << c.what;
        EXPECT_TRUE(json::parse(response->body).contains("message")) << c.what;
    }

    // The same server has just refused every case above and must still answer. A recording without
    // speech is a success with empty text, not an error.
    auto silence = transcribe(good, bearer());
    ASSERT_TRUE(silence);
    EXPECT_EQ(silence->status, 200);
    EXPECT_EQ(json::parse(silence->body), json({{"text", ""}}));
    EXPECT_EQ(transcribe(wav({}), bearer())->body, R"({"text":""})");

    // Two hours on the server's clock take the session past its expiry, so a token accepted a
    // moment ago is now refused.
    clock += 7200;
    EXPECT_EQ(transcribe(good, bearer())->status, 401) << "expired";
}

TEST_F(TranscribeTest, WithoutASpeechModelAnswers503) {
    settings.modelDirectory = (directory / "no-model").string();
    restart();
    // The restarted server uses the same database, where the fixture's first address is already
    // registered, so this sign-up needs another one.
    ana = signUp("ben@example.com");
    // A tone rather than silence, since `splitAtPauses` finds no pieces in silence and a
    // recogniser would have nothing to do.
    auto response = transcribe(wav(bursts(1, 1.0, 0)), bearer());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 503);
    EXPECT_EQ(json::parse(response->body)["error"], "no_model");
}

// The server in front of a scripted OpenAI-compatible transcription engine, with everything the
// process writes to its log (standard error) captured.
class TranscriptionEngineTest : public TranscribeTest {
  protected:
    static constexpr const char* kEngineKey = "sk-engine-7c1f0e93d2a4";

    // Capturing begins after the constructors have run, so the first server start and the sign-up
    // are not in the log.
    void SetUp() override { ::testing::internal::CaptureStderr(); }
    void TearDown() override {
        // Destroying the server first means that whatever it writes while stopping is captured
        // too, and covered by the search for the key.
        server.reset();
        log_ += ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(log_.find(kEngineKey), std::string::npos) << "the key was logged:\n" << log_;
        if (HasFailure()) {
            std::cout << "The server's log:\n" << log_;
        }
    }

    // Restarts the server with the engine at `url`; the session stays valid.
    void useEngine(const std::string& url) {
        settings.transcribeURL = url;
        settings.transcribeModel = "whisper-large-v3";
        settings.transcribeKey = kEngineKey;
        settings.transcribeLanguage = "en";
        settings.transcribeIdleSeconds = 2;
        // The settings above have to be in place before this call, which builds the server from
        // them. Settings a test wants to add must be set before `useEngine` for the same reason.
        restart();
        client->set_read_timeout(60, 0);
    }

    // Fetching the captured text ends the capture, so a new one starts at once; `TearDown` relies
    // on one being active. The text is added to `log_`, so each call returns everything since
    // `SetUp`.
    const std::string& log() {
        log_ += ::testing::internal::GetCapturedStderr();
        ::testing::internal::CaptureStderr();
        return log_;
    }

  private:
    std::string log_;
};

// Where an engine was: nothing listens there any more.
std::string goneEngineURL() {
    ScriptedServer engine;
    return engine.url("/v1");
}

TEST_F(TranscriptionEngineTest, ForwardsTheRecordingAsAFormAndPassesOnTheTrimmedText) {
    ScriptedServer engine;
    // In a raw string `\n` stays two characters, which the JSON parser turns into a line break. It
    // and the leading space must be gone from the answer.
    engine.enqueue({200, R"({"text": " Send the report by Friday.\n", "duration": 1.5})"});
    // The trailing slash is deliberate: the path checked below must not contain a double one.
    // Other tests pass the URL without it.
    useEngine(engine.url("/v1/"));
    const std::string recording = wav(bursts(2, 0.5, 0.25));

    auto response = transcribe(recording, bearer());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200) << response->body;
    EXPECT_EQ(json::parse(response->body), json({{"text", "Send the report by Friday."}}));
    std::string notPcm = recording;
    // Format tag 3 instead of 1. The engine must have seen one request in the end, which shows
    // that this recording did not reach it.
    notPcm.replace(20, 2, std::string("\3\0", 2));
    EXPECT_EQ(transcribe(notPcm, bearer())->status, 400) << "refused here, never forwarded";

    const std::vector<RecordedRequest> requests = engine.requests();
    ASSERT_EQ(requests.size(), 1U);
    const RecordedRequest& sent = requests[0];
    EXPECT_EQ(sent.path, "/v1/audio/transcriptions");
    EXPECT_EQ(sent.header("Authorization"), std::string("Bearer ") + kEngineKey);
    EXPECT_EQ(sent.header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0U);
    // The engine's HTTP library took the form apart, as a real engine's would.
    const auto file = sent.form.find("file");
    ASSERT_NE(file, sent.form.end());
    // Compared inside `EXPECT_TRUE`, so a failure does not print two binary recordings.
    EXPECT_TRUE(file->second.content == recording) << "the file is the recording, byte for byte";
    EXPECT_TRUE(file->second.filename.ends_with(".wav")) << file->second.filename;
    EXPECT_EQ(file->second.content_type, "audio/wav");
    // A missing field gives a text that matches no expected value, so the check fails with a
    // readable message instead of reading past the end of the map.
    const auto field = [&](const std::string& name) {
        const auto found = sent.form.find(name);
        return found == sent.form.end() ? std::string("(missing)") : found->second.content;
    };
    EXPECT_EQ(field("model"), "whisper-large-v3");
    EXPECT_EQ(field("language"), "en");
}

// The whole reply takes longer than the idle timeout, so this would fail if the limit covered the
// request as a whole instead of the time without data.
TEST_F(TranscriptionEngineTest, AnEngineThatIsSlowButKeepsSendingIsWaitedFor) {
    ScriptedServer engine;
    // Nearly 3 s in all, but never more than 0.4 s without a byte; the idle timeout is 2 s.
    engine.enqueue({.body = R"({"text": "slow but steady"})", .dribble = 400ms});
    useEngine(engine.url("/v1"));
    auto response = transcribe(wav(bursts(1, 1.0, 0)), bearer());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200) << response->body;
    EXPECT_EQ(json::parse(response->body)["text"], "slow but steady");
}

TEST_F(TranscriptionEngineTest, AnEngineThatFailsGets502WithAShortReason) {
    // Some providers quote the key they refuse; a long body must not be relayed whole.
    const std::string complaint =
        std::string(R"({"error": {"message": "Incorrect API key provided: )") + kEngineKey +
        R"(", "detail": ")" + std::string(4000, 'x') + R"("}})";
    struct Case {
        std::string what;
        std::optional<ScriptedResponse> answer;  // none: nothing listens
        std::string error;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"nothing listening", std::nullopt, "engine_unreachable", "could not be reached"},
        {"HTTP 500 quoting the key", ScriptedResponse{500, complaint}, "engine_failed",
         "Incorrect API key provided"},
        {"not JSON", ScriptedResponse{200, "<html>busy</html>", "text/html"}, "engine_failed",
         "could not be read"},
        {"no text", ScriptedResponse{200, R"({"segments": []})"}, "engine_failed",
         "could not be read"},
        {"silent past the idle timeout", ScriptedResponse{.stall = true}, "engine_failed",
         "stopped answering"},
    };
    for (const Case& c : cases) {
        // Lives for one pass of the loop. It stays empty for the case where nothing listens, and
        // `goneEngineURL` supplies the address.
        std::optional<ScriptedServer> engine;
        if (c.answer) {
            engine.emplace();
            engine->enqueue(*c.answer);
        }
        useEngine(engine ? engine->url("/v1") : goneEngineURL());
        // Taken after the restart, so the time measured is that of the request alone. The 10 s
        // bound lies well above the 2 s idle timeout and well below the client's 60 s.
        const auto started = std::chrono::steady_clock::now();
        auto response = transcribe(wav(bursts(1, 1.0, 0)), bearer());
        ASSERT_TRUE(response) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s)
            << c.what << ": bounded by the idle timeout, not by the client's patience";
        EXPECT_EQ(response->status, 502) << c.what;
        const json body = json::parse(response->body);
        EXPECT_EQ(body["error"], c.error) << c.what;
        const std::string message = body["message"];
        EXPECT_NE(message.find(c.reason), std::string::npos) << c.what << ": " << message;
        EXPECT_LT(message.size(), 200U) << c.what << ": " << message;
        // Searches the whole body, not just `message`, so the key may not turn up in another field
        // either.
        EXPECT_EQ(response->body.find(kEngineKey), std::string::npos) << c.what;
    }
}

TEST_F(TranscriptionEngineTest, AnUnreachableEngineFallsBackToTheBuiltInRecogniserAndSaysSo) {
    // With this setting an engine that cannot be reached no longer leads to a 502. The exact
    // sentence in the answer shows that the recording itself was recognised.
    settings.transcribeFallback = true;
    useEngine(goneEngineURL());
    auto response = transcribe(wav(spoken(kSentence)), bearer());
    ASSERT_TRUE(response);
    ASSERT_EQ(response->status, 200) << response->body;
    EXPECT_EQ(json::parse(response->body), json({{"text", kSentence}}));
    EXPECT_NE(log().find("built-in recogniser answers"), std::string::npos) << log();
}

}  // namespace
}  // namespace talvo::server
