/*
 * Tests speech-to-text from its parts up to HTTP. Splitting, queueing and live decoding run on
 * synthetic tones with fake recognizers whose words give the length of what they were handed, so
 * the cuts can be read from the text. The fixtures then build on one another: the first posts
 * whole WAV recordings as a signed-up user, the next puts a scripted engine behind the server and
 * captures its log, and the last streams raw samples over a socket of its own. Where real words
 * matter, flite speaks them and the text is compared with what was said.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include <thread>

#include "../support/ScriptedHttpServer.h"
#include "Jwt.h"
#include "ServerFixture.h"
#include "Text.h"
#include "Transcriber.h"
#include "Wav.h"

namespace talvo::server {
namespace {

using namespace std::chrono_literals;
using talvo::testing::RecordedRequest;
using talvo::testing::ScriptedResponse;
using talvo::testing::ScriptedServer;

// A length in seconds times kRate is a sample index, which is how the tests below write positions:
// 8 * kRate is 128,000 samples.
constexpr std::size_t kRate = Transcriber::kSamplesPerSecond;
// A sentence the built-in recogniser gets right, word for word, from flite's voice.
constexpr const char* kSentence =
    "please send the quarterly report to the marketing team by friday";

// A 44-byte header as the application writes it, then the samples.
std::string wav(const std::vector<std::int16_t>& samples) {
    // Lowest byte first, as WAV wants, whatever the machine's own order: 16000 is 0x3E80 and goes
    // out as 80 3E 00 00.
    const auto put32 = [](std::string& out, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(char(value >> (8 * i) & 0xff));
        }
    };
    const auto put16 = [](std::string& out, std::uint16_t value) {
        out.push_back(char(value & 0xff));
        out.push_back(char(value >> 8));
    };
    // Two bytes a sample, so one second is 32,000 bytes.
    const auto dataBytes = std::uint32_t(samples.size() * 2);
    std::string out = "RIFF";
    // The RIFF length leaves out its own field and the four letters before it: 44 header bytes
    // less 8 is 36, plus the data. One second of sound gives 32,036.
    put32(out, 36 + dataBytes);
    out += "WAVEfmt ";
    put32(out, 16);
    // Format 1 is PCM, and the 1 after it is the channel count. The refusal tests patch fields by
    // their offset: format at 20, channels at 22, rate at 24 and bits per sample at 34. A change
    // in the order or width of the fields here moves them all.
    put16(out, 1);
    put16(out, 1);
    put32(out, kRate);
    put32(out, kRate * 2);
    put16(out, 2);
    put16(out, 16);
    out += "data";
    put32(out, dataBytes);
    out.append(reinterpret_cast<const char*>(samples.data()), dataBytes);
    return out;
}

// Bursts of a 300 Hz tone `burst` seconds long with `gap` seconds of silence between them.
std::vector<std::int16_t> bursts(int count, double burst, double gap) {
    std::vector<std::int16_t> samples;
    for (int b = 0; b < count; ++b) {
        // The sine starts again at zero in each burst, so every burst of the same length has the
        // same samples.
        for (std::size_t i = 0; i < std::size_t(burst * kRate); ++i) {
            samples.push_back(std::int16_t(8000 * std::sin(2 * M_PI * 300 * double(i) / kRate)));
        }
        // resize() fills with zeros. The gap follows the last burst as well, so 12 bursts of 2.0 s
        // with gaps of 0.6 s make 12 * 2.6 = 31.2 s, ending in silence.
        samples.resize(samples.size() + std::size_t(gap * kRate));
    }
    return samples;
}

// A tone passes through zero, so one quiet sample proves nothing. Five samples further on, a 300
// Hz wave has turned by about 34 degrees, so inside a burst at least one of the two is well over
// 100. The caller must leave five samples after `at`.
bool loud(const std::vector<std::int16_t>& samples, std::size_t at) {
    return std::abs(samples[at]) > 100 || std::abs(samples[at + 5]) > 100;
}

TEST(SplitAtPausesTest, CutsOnlyInPausesAndDropsSilence) {
    const auto speech = bursts(12, 2.0, 0.6);  // 31.2 s
    const auto pieces = splitAtPauses(speech, 8 * kRate, 25 * kRate);
    // Three pieces of at most 8 s would cover 24 s of the 31.2, so there have to be four or more.
    ASSERT_GE(pieces.size(), 4U);
    EXPECT_EQ(pieces.front().begin, 0U);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_LE(pieces[i].end - pieces[i].begin, 8 * kRate) << i;
        if (i > 0) {
            EXPECT_EQ(pieces[i].begin, pieces[i - 1].end) << "nothing between pieces is lost";
            // The first piece is left out of this check because it begins at sample 0, where the
            // first burst starts and there is no cut.
            EXPECT_FALSE(loud(speech, pieces[i].begin)) << "cut inside a word at " << i;
        }
    }

    // A fixed seed gives the same noise on each run. Its peak of 30 is tiny beside the tone's
    // 8000, and 20 s of it has to count as silence just as plain zeros do.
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
    // The word fills seconds 14 to 15 of 30. The checks below let the piece keep some silence
    // around it, but it may not start after the word does or end before it.
    std::copy(word.begin(), word.end(), padded.begin() + 14 * kRate);
    const auto kept = splitAtPauses(padded, 8 * kRate, 25 * kRate);
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_LE(kept[0].begin, 14 * kRate);
    EXPECT_GE(kept[0].end, 15 * kRate);
}

TEST(SplitAtPausesTest, SpeechWithoutPausesIsCutWithinTheLimit) {
    const auto talk = bursts(1, 60.0, 0);
    const auto pieces = splitAtPauses(talk, 8 * kRate, 25 * kRate);
    // Here there is no pause to cut in, so the pieces may pass 8 s but not 25. 60 s at 25 s each
    // needs at least three.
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
    // A latch stays open once it is opened, so recognitions begun after the go-ahead run straight
    // through.
    std::latch goAhead{1};

    // The fakes keep a plain pointer to this struct, so it must outlive the Transcriber. The tests
    // declare it first, since locals are destroyed in reverse order.
    RecognizerFactory factory() {
        struct Fake : Recognizer {
            ScriptedRecognizers* owner;
            explicit Fake(ScriptedRecognizers* o) : owner(o) {}
            std::string recognize(std::span<const std::int16_t> samples) override {
                {
                    // Held for this block and let go before the wait below. A recognizer that
                    // waited with the mutex locked would keep the others from noting what they
                    // heard.
                    std::lock_guard lock(owner->mutex);
                    owner->heard.push_back(samples.size());
                }
                owner->firstStarted.count_down();
                owner->goAhead.wait();
                // Appended rather than `"w" + std::to_string(...)`, which GCC 12's -Wrestrict
                // misreads in optimised builds.
                std::string word = "w";
                // Whole seconds, rounded down: 3.5 s is 56,000 samples, and 56,000 / 16,000 gives
                // "w3".
                word += std::to_string(samples.size() / kRate);
                return word;
            }
        };
        return [this] { return std::make_unique<Fake>(this); };
    }
};

TEST(TranscriberTest, ALongRecordingDoesNotHoldUpAShortOne) {
    ScriptedRecognizers recognizers;
    // A single worker makes the order of recognition the order of the queue; with two, the short
    // recording could simply go to the idle one.
    Transcriber transcriber(recognizers.factory(), 1);
    const auto longTalk = bursts(30, 2.0, 0.6);  // 78 s
    const auto shortTalk = bursts(1, 3.0, 0.5);

    auto longText = transcriber.submit(longTalk);
    // Makes sure the worker is already busy with the first long piece when the short recording
    // arrives. Without this wait the short one might be taken first, and the order checked below
    // would mean nothing.
    recognizers.firstStarted.wait();
    auto shortText = transcriber.submit(shortTalk);
    recognizers.goAhead.count_down();

    ASSERT_EQ(shortText.get(), "w3");
    const std::optional<std::string> joined = longText.get();
    ASSERT_TRUE(joined.has_value());
    std::lock_guard lock(recognizers.mutex);
    // The count includes the short recording, so this asks for at least three pieces of the long
    // one.
    ASSERT_GE(recognizers.heard.size(), 4U) << "the long recording is split";
    EXPECT_EQ(recognizers.heard[1], shortTalk.size())
        << "the short one goes second, not after every piece of the long one";
    // Each recognition answers with one "w" and digits, so counting the letter counts the pieces.
    // One is taken off for the short recording, whose word went into its own text.
    EXPECT_EQ(std::count(joined->begin(), joined->end(), 'w'), recognizers.heard.size() - 1)
        << "every piece's words are joined in order: " << *joined;
}

TEST(TranscriberTest, NoModelMeansNoTranscript) {
    Transcriber transcriber(
        []() -> std::unique_ptr<Recognizer> { throw std::runtime_error("missing model"); }, 2);
    // The factory's exception does not come out of the future: it holds no value. That sets a
    // missing model apart from silence, whose transcript is an empty string.
    EXPECT_EQ(transcriber.submit(bursts(1, 1.0, 0)).get(), std::nullopt);
}

// A recognizer that keeps each utterance's length and answers with it: "w<samples>".
struct CountingRecognizers {
    std::mutex mutex;
    std::vector<std::size_t> utterances;
    RecognizerFactory factory() {
        struct Counting : Recognizer {
            CountingRecognizers* owner;
            explicit Counting(CountingRecognizers* o) : owner(o) {}
            std::string recognize(std::span<const std::int16_t> samples) override {
                std::lock_guard lock(owner->mutex);
                // Exact sample counts, not seconds, so that two runs can be compared cut for cut.
                owner->utterances.push_back(samples.size());
                std::string word = "w";
                word += std::to_string(samples.size());
                return word;
            }
        };
        return [this] { return std::make_unique<Counting>(this); };
    }
};

TEST(LiveTranscriptionTest, UtterancesEndInPausesAfterTheirMinimumHoweverTheSamplesArrive) {
    const auto talk = bursts(6, 2.0, 0.6);  // 15.6 s
    std::vector<std::vector<std::size_t>> heard;
    // The same 249,600 samples are fed at once, then in 104 pieces of 2400 (150 ms), then in
    // pieces of 1237. That last size does not divide the whole, so its final piece is shorter,
    // which is what the min() below is for.
    for (const std::size_t piece : {talk.size(), std::size_t{2400}, std::size_t{1237}}) {
        CountingRecognizers recognizers;
        Transcriber transcriber(recognizers.factory(), 1);
        std::unique_ptr<LiveTranscription> live = transcriber.openLive();
        ASSERT_TRUE(live);
        for (std::size_t at = 0; at < talk.size(); at += piece) {
            ASSERT_TRUE(live->feed(std::span(talk).subspan(at, std::min(piece, talk.size() - at))));
        }
        const std::optional<std::string> text = live->finish();
        live.reset();
        std::lock_guard lock(recognizers.mutex);
        ASSERT_TRUE(text);
        // Each utterance's words, but those of the trailing silence, which holds none.
        std::string expected;
        std::size_t begin = 0;
        // Laid end to end, the recorded lengths tell where each utterance lies in the talk:
        // `begin` is the sum of those before it. One with no sample above 100 was still given to
        // the recognizer, but its word is not expected in the text.
        for (const std::size_t length : recognizers.utterances) {
            const bool sound = std::any_of(talk.begin() + std::ptrdiff_t(begin),
                                           talk.begin() + std::ptrdiff_t(begin + length),
                                           [](std::int16_t sample) { return sample > 100; });
            if (sound) {
                expected += (expected.empty() ? "w" : " w") + std::to_string(length);
            }
            begin += length;
        }
        EXPECT_EQ(*text, expected);
        heard.push_back(recognizers.utterances);
    }
    EXPECT_EQ(heard[1], heard[0]) << "fed in pieces, cut where fed whole";
    EXPECT_EQ(heard[2], heard[0]);
    const std::vector<std::size_t>& utterances = heard[0];
    ASSERT_GE(utterances.size(), 3U);
    std::size_t at = 0;
    // The last utterance is left out, as the end of the recording closes it however short it is.
    // After the loop `at` is where that one begins, so adding its length must give the whole talk.
    for (std::size_t i = 0; i + 1 < utterances.size(); ++i) {
        EXPECT_GE(utterances[i], LiveTranscription::kMinimumUtteranceSamples) << i;
        at += utterances[i];
        EXPECT_FALSE(loud(talk, at)) << "cut inside a word after utterance " << i;
    }
    EXPECT_EQ(at + utterances.back(), talk.size()) << "nothing is lost between utterances";
}

TEST(LiveTranscriptionTest, SilenceHasNoWordsAndABusyTranscriberDecodesTheRecordingWhole) {
    CountingRecognizers recognizers;
    Transcriber transcriber(recognizers.factory(), 1);
    std::unique_ptr<LiveTranscription> quiet = transcriber.openLive();
    quiet->feed(std::vector<std::int16_t>(8 * kRate));
    // The fake answers any sound it is given with a word, so an empty text shows that nothing
    // heard in silence gets through.
    EXPECT_EQ(quiet->finish(), "");
    // Each recording is let go before the next is opened, so that none of them counts towards the
    // limit tested at the end.
    quiet.reset();

    // Over before its lead-in: decoded whole.
    const auto yes = bursts(1, 0.4, 0.1);
    std::unique_ptr<LiveTranscription> brief = transcriber.openLive();
    brief->feed(yes);
    // 0.4 s of tone and 0.1 s of silence are 8000 samples, so the answer is "w8000": one utterance
    // with nothing cut off.
    EXPECT_EQ(brief->finish(), "w" + std::to_string(yes.size()));
    brief.reset();

    // One worker and two more: the fourth recording at once is decoded whole by the worker.
    std::vector<std::unique_ptr<LiveTranscription>> open;
    // The vector keeps the three open while the fourth is made; dropping them would free their
    // places.
    for (int i = 0; i < 3; ++i) {
        open.push_back(transcriber.openLive());
    }
    std::unique_ptr<LiveTranscription> fourth = transcriber.openLive();
    const auto word = bursts(1, 1.0, 0);
    fourth->feed(word);
    // The fourth caller gets an object that works like the others, and its one second comes back
    // as "w16000".
    EXPECT_EQ(fourth->finish(), "w" + std::to_string(word.size()));
}

class TranscribeTest : public ServerTest {
  protected:
    // The base constructor has already started the server, so signing up works here. restart()
    // makes a new client, which loses the timeout set below; useEngine() sets it again for that
    // reason.
    TranscribeTest() {
        ana = signUp("ana@example.com");
        // Loading the model takes a while under the sanitizers.
        client->set_read_timeout(60, 0);
    }
    // Unlike post() in the base class this adds no API key: the route goes by the bearer token
    // alone, and the caller passes it.
    httplib::Result transcribe(const std::string& body, httplib::Headers headers,
                               const char* contentType = "audio/wav") {
        return client->Post("/v1/transcribe", headers, body, contentType);
    }
    // Reads the token from `ana` on each call, so a test that signs up again and assigns the
    // result uses the new session from then on.
    httplib::Headers bearer() {
        return {{"Authorization", "Bearer " + ana["access_token"].get<std::string>()}};
    }
    json ana;
};

// Speech from Debian's flite, 16 kHz mono 16-bit as the rms voice makes it.
std::vector<std::int16_t> spoken(const std::string& sentence) {
    // The process id keeps test processes that run side by side from overwriting each other's
    // recording.
    const std::string path =
        ::testing::TempDir() + "talvo-flite-" + std::to_string(::getpid()) + ".wav";
    // The sentence goes to the shell in single quotes, so it must not contain an apostrophe.
    const std::string command = "flite -voice rms -t '" + sentence + "' -o " + path;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    std::remove(path.c_str());
    auto samples = readPcm16MonoWav(bytes);
    EXPECT_TRUE(std::holds_alternative<std::vector<std::int16_t>>(samples))
        << "flite did not write 16 kHz mono 16-bit PCM";
    // An unreadable recording has already failed the test above. Returning no samples lets the
    // caller go on, where std::get on the wrong alternative would throw.
    return std::holds_alternative<std::vector<std::int16_t>>(samples)
               ? std::get<std::vector<std::int16_t>>(samples)
               : std::vector<std::int16_t>{};
}

TEST_F(TranscribeTest, ASpokenSentenceComesBackAsText) {
    // flite's samples are read out and wrapped again by wav(), so the server sees the 44-byte
    // header and not the one flite wrote.
    const std::string recording = wav(spoken(kSentence));
    auto response = transcribe(recording, bearer());
    ASSERT_TRUE(response);
    ASSERT_EQ(response->status, 200) << response->body;
    EXPECT_EQ(json::parse(response->body), json({{"text", kSentence}}));
    // The built-in recogniser takes no hint, and hears the same words with one.
    auto hinted = client->Post("/v1/transcribe?prompt=Maria%2C%20Kubernetes", bearer(), recording,
                               "audio/wav");
    ASSERT_EQ(hinted->status, 200) << hinted->body;
    EXPECT_EQ(json::parse(hinted->body), json({{"text", kSentence}}));
}

TEST_F(TranscribeTest, RefusesWhatIsNotTheContractsWavAndGoesOnServing) {
    // One second of silence that is valid in every field, so each patched case below differs from
    // an accepted recording in one respect.
    const std::string good = wav(std::vector<std::int16_t>(kRate));
    // Overwrites as many bytes as it is given and leaves the size alone, so the length fields
    // still agree and cannot be the cause of the refusal.
    const auto patched = [&](std::size_t at, std::string bytes) {
        std::string body = good;
        body.replace(at, bytes.size(), bytes);
        return body;
    };
    // The right user, the right role and an hour left to run: the signature is the one thing wrong
    // with this token.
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
    // Patches containing zero bytes state their length, as a C string would end at the first zero.
    // 44.1 kHz is 0xAC44, written 44 AC 00 00. Ten minutes are 9,600,000 samples, and the last
    // case has one more.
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

    // The unpatched recording is sent over the same client after all the refusals, so a server or
    // connection upset by one of them would show here.
    auto silence = transcribe(good, bearer());
    ASSERT_TRUE(silence);
    EXPECT_EQ(silence->status, 200);
    EXPECT_EQ(json::parse(silence->body), json({{"text", ""}}));
    // A header with no samples after it is a valid recording with no words, whereas a body of no
    // bytes at all is among the 400s above.
    EXPECT_EQ(transcribe(wav({}), bearer())->body, R"({"text":""})");

    // Moves the server's clock two hours on, past the life of the token that was accepted a moment
    // ago.
    clock += 7200;
    EXPECT_EQ(transcribe(good, bearer())->status, 401) << "expired";
}

TEST_F(TranscribeTest, WithoutASpeechModelAnswers503) {
    // A folder that is never created, so there is no model to load. The server still has to start
    // and sign people up; transcription alone answers 503.
    settings.modelDirectory = (directory / "no-model").string();
    restart();
    ana = signUp("ben@example.com");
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

    // SetUp runs after the constructors, so what the first server writes while it starts and signs
    // up `ana` is not captured.
    void SetUp() override { ::testing::internal::CaptureStderr(); }
    void TearDown() override {
        // The server is destroyed before the capture is read, so its threads have written their
        // last lines by then. The key is looked for after each test of this fixture, including
        // those that never mention the log.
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
        // The settings are handed to the new server's constructor, so they have to be in place
        // before this call.
        restart();
        client->set_read_timeout(60, 0);
    }

    // Reading a capture also ends it, so a new one is begun and the text is added to log_. Callers
    // can therefore ask repeatedly and still find earlier lines.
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
    // The engine takes a port, its address is copied into the result, and its destructor then
    // gives the port up, so a connection there finds no listener.
    ScriptedServer engine;
    return engine.url("/v1");
}

TEST_F(TranscriptionEngineTest, ForwardsTheRecordingAsAFormAndPassesOnTheTrimmedText) {
    ScriptedServer engine;
    engine.enqueue({200, R"({"text": " Send the report by Friday.\n", "duration": 1.5})"});
    // The address ends in a slash here and not in the other tests; the path checked below shows
    // that it is not doubled.
    useEngine(engine.url("/v1/"));
    const std::string recording = wav(bursts(2, 0.5, 0.25));

    auto response = transcribe(recording, bearer());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200) << response->body;
    EXPECT_EQ(json::parse(response->body), json({{"text", "Send the report by Friday."}}));
    std::string notPcm = recording;
    notPcm.replace(20, 2, std::string("\3\0", 2));
    EXPECT_EQ(transcribe(notPcm, bearer())->status, 400) << "refused here, never forwarded";

    const std::vector<RecordedRequest> requests = engine.requests();
    // Two recordings were posted and one request arrived, so the one that is not PCM stopped at
    // the server.
    ASSERT_EQ(requests.size(), 1U);
    const RecordedRequest& sent = requests[0];
    EXPECT_EQ(sent.path, "/v1/audio/transcriptions");
    EXPECT_EQ(sent.header("Authorization"), std::string("Bearer ") + kEngineKey);
    // rfind with position 0 can match at the very start or not at all, so this tests how the value
    // begins. The boundary after it may be anything.
    EXPECT_EQ(sent.header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0U);
    // The engine's HTTP library took the form apart, as a real engine's would.
    const auto file = sent.form.find("file");
    ASSERT_NE(file, sent.form.end());
    // Compared inside EXPECT_TRUE, so a mismatch does not print the binary audio.
    EXPECT_TRUE(file->second.content == recording) << "the file is the recording, byte for byte";
    EXPECT_TRUE(file->second.filename.ends_with(".wav")) << file->second.filename;
    EXPECT_EQ(file->second.content_type, "audio/wav");
    const auto field = [&](const std::string& name) {
        const auto found = sent.form.find(name);
        return found == sent.form.end() ? std::string("(missing)") : found->second.content;
    };
    EXPECT_EQ(field("model"), "whisper-large-v3");
    EXPECT_EQ(field("language"), "en");
    EXPECT_EQ(field("prompt"), "(missing)") << "none asked for";
}

TEST_F(TranscriptionEngineTest, TheWordsToFavourGoToTheEngineAsItsPrompt) {
    ScriptedServer engine;
    engine.enqueue({200, R"({"text": "Maria runs Kubernetes"})"});
    useEngine(engine.url("/v1"));
    const std::string recording = wav(bursts(2, 0.5, 0.25));
    // As the application sends it: UTF-8, URL-encoded.
    auto response = client->Post("/v1/transcribe?prompt=Mar%C3%ADa%2C%20Kubernetes", bearer(),
                                 recording, "audio/wav");
    ASSERT_EQ(response->status, 200) << response->body;
    const std::vector<RecordedRequest> sent = engine.requests();
    ASSERT_EQ(sent.size(), 1U);
    const auto prompt = sent[0].form.find("prompt");
    ASSERT_NE(prompt, sent[0].form.end());
    // The engine gets the text itself and not its URL form: %C3%AD are the two UTF-8 bytes of í,
    // %2C is the comma and %20 the space.
    EXPECT_EQ(prompt->second.content, "María, Kubernetes");

    // The first prompt is one byte over the limit. The second decodes to the byte FF, which cannot
    // occur in UTF-8.
    const std::vector<std::string> refusedQueries = {
        "prompt=" + std::string(BackendService::kPromptLimitBytes + 1, 'x'), "prompt=%FF"};
    for (const std::string& query : refusedQueries) {
        auto refused = client->Post("/v1/transcribe?" + query, bearer(), recording, "audio/wav");
        EXPECT_EQ(refused->status, 400) << query.substr(0, 12);
    }
    EXPECT_EQ(engine.requests().size(), 1U) << "nothing refused was forwarded";
}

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
        // Each case has an engine of its own, or none, and it lives to the end of the turn, past
        // the answer it has to give. The next turn points a new server elsewhere.
        std::optional<ScriptedServer> engine;
        if (c.answer) {
            engine.emplace();
            engine->enqueue(*c.answer);
        }
        useEngine(engine ? engine->url("/v1") : goneEngineURL());
        const auto started = std::chrono::steady_clock::now();
        auto response = transcribe(wav(bursts(1, 1.0, 0)), bearer());
        ASSERT_TRUE(response) << c.what;
        // The engine may be silent for 2 s and the client would wait 60, so 10 s leaves room for a
        // slow machine and still tells the two apart.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s)
            << c.what << ": bounded by the idle timeout, not by the client's patience";
        EXPECT_EQ(response->status, 502) << c.what;
        const json body = json::parse(response->body);
        EXPECT_EQ(body["error"], c.error) << c.what;
        const std::string message = body["message"];
        EXPECT_NE(message.find(c.reason), std::string::npos) << c.what << ": " << message;
        // The scripted complaint is over 4000 bytes and quotes the key. The caller must get its
        // opening words, cut short and with the key taken out.
        EXPECT_LT(message.size(), 200U) << c.what << ": " << message;
        EXPECT_EQ(response->body.find(kEngineKey), std::string::npos) << c.what;
    }
}

TEST_F(TranscriptionEngineTest, AnUnreachableEngineFallsBackToTheBuiltInRecogniserAndSaysSo) {
    // Set before useEngine(), whose restart puts it into effect.
    settings.transcribeFallback = true;
    useEngine(goneEngineURL());
    auto response = transcribe(wav(spoken(kSentence)), bearer());
    ASSERT_TRUE(response);
    ASSERT_EQ(response->status, 200) << response->body;
    EXPECT_EQ(json::parse(response->body), json({{"text", kSentence}}));
    EXPECT_NE(log().find("built-in recogniser answers"), std::string::npos) << log();
}

// A recording streamed over a connection of its own as the application sends it: chunked, piece
// by piece, as 16-bit little-endian samples.
struct StreamedReply {
    // Stays 0 when no answer was read, as after hanging up.
    int status = 0;
    std::string body;
};
// `whole` sends the chunk that ends the body, `stall` leaves it out and waits for an answer, and
// `hangUp` closes the connection without reading one.
enum class Ending { whole, stall, hangUp };

std::string bytesOf(std::span<const std::int16_t> samples) {
    return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
}

// `body` cut into pieces of `piece` bytes.
std::vector<std::string> piecesOf(const std::string& body, std::size_t piece) {
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < body.size(); at += piece) {
        // substr() stops at the end, so the last piece may be shorter, and an empty body gives no
        // pieces. `piece` must not be zero, or the loop would never move on.
        pieces.push_back(body.substr(at, piece));
    }
    return pieces;
}

// Writes the request by hand, so that it can stop between two chunks or drop the connection. It
// then reads until the length the reply announces has arrived or the server closes.
StreamedReply streamTo(int port, const std::string& headers, const std::vector<std::string>& pieces,
                       Ending ending = Ending::whole, const std::string& method = "POST") {
    const int connection = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    bool sending = true;
    // send() may take part of the bytes, so this goes on from where it stopped. After a failure
    // `sending` stays false and later calls do nothing, which leads on to reading the answer; a
    // recording refused for its length may be answered before it is all sent. MSG_NOSIGNAL keeps a
    // closed connection from killing the process with SIGPIPE.
    const auto send = [&](const std::string& bytes) {
        for (std::size_t sent = 0; sending && sent < bytes.size();) {
            const ssize_t n =
                ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            sending = n > 0;  // the server may answer and stop reading before the end
            sent += n > 0 ? std::size_t(n) : 0;
        }
    };
    // `headers` must end each of its lines with a line break, as the empty line added here closes
    // the header block.
    send(method +
         " /v1/transcribe/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n"
         "Transfer-Encoding: chunked\r\n" +
         headers + "\r\n");
    for (const std::string& piece : pieces) {
        char size[32];
        // Chunk sizes are hexadecimal: a piece of 4800 bytes is announced as "12c0". An empty
        // piece would be written as size 0, which ends the body early.
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        send(size + piece + "\r\n");
    }
    if (ending == Ending::whole) {
        send("0\r\n\r\n");
    }
    StreamedReply reply;
    if (ending == Ending::hangUp) {
        ::close(connection);
        return reply;
    }
    std::string received;
    std::size_t headerEnd = std::string::npos;
    std::size_t length = 0;
    char buffer[4096];
    // Until the blank line is found the length is unknown and reading goes on. With the header
    // ending at byte 100 and a body of 11, it stops once 100 + 4 + 11 = 115 bytes are in.
    while (headerEnd == std::string::npos || received.size() < headerEnd + 4 + length) {
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        received.append(buffer, std::size_t(n));
        if (headerEnd == std::string::npos &&
            (headerEnd = received.find("\r\n\r\n")) != std::string::npos) {
            // Header names may come in any case, hence the lowercase copy. "content-length:" has
            // 15 characters, and stoul skips the space after it and stops at the line break.
            const std::size_t at = lowercase(received.substr(0, headerEnd)).find("content-length:");
            length = at == std::string::npos ? 0 : std::stoul(received.substr(at + 15));
        }
    }
    ::close(connection);
    if (received.size() > 12) {
        // "HTTP/1.1 " takes nine characters, so the three digits of the status start at 9.
        reply.status = std::stoi(received.substr(9, 3));
        reply.body = received.substr(std::min(received.size(), headerEnd + 4));
    }
    return reply;
}

class TranscribeStreamTest : public TranscriptionEngineTest {
  protected:
    // Ends in a line break, as streamTo() requires of its headers.
    std::string authorised(const char* type = "audio/L16; rate=16000; channels=1") {
        return "Authorization: Bearer " + ana["access_token"].get<std::string>() +
               "\r\nContent-Type: " + type + "\r\n";
    }
    // Whether the log says `text` within a few seconds: the connection that says it ends on a
    // thread of its own.
    bool logSays(const std::string& text) {
        // Looks every 20 ms and gives up after 10 s. As log() keeps what it has read, a line
        // written before the first look is found too.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (log().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    // Hides the base class's `port` member and takes the number after the last colon of the
    // server's address, so it is right after a restart as well.
    int port() {
        const std::string url = server->url();
        return std::stoi(url.substr(url.rfind(':') + 1));
    }
};

TEST_F(TranscribeStreamTest, EachBodyGetsTheAnswerOfItsKindAndTheServerGoesOnServing) {
    // A short idle limit lets the stalled case end in a fraction of a second.
    settings.streamIdleSeconds = 0.3;
    restart();
    ana = signUp("cara@example.com");
    const std::string second = bytesOf(std::vector<std::int16_t>(kRate));
    struct Case {
        std::string what;
        std::string headers;
        std::vector<std::string> pieces;
        Ending ending;
        int status;
        std::string method = "POST";
    };
    // One second is 32,000 bytes, and pieces of 4800 are 2400 samples each. An added byte leaves
    // half a sample at the end and is refused, while a cut after 3 bytes splits the second sample
    // between chunks and must be joined again.
    const std::vector<Case> cases = {
        {"empty", authorised(), {}, Ending::whole, 200},
        {"silence, in pieces of 150 ms", authorised(), piecesOf(second, 4800), Ending::whole, 200},
        {"an odd number of bytes", authorised(), {second, "x"}, Ending::whole, 400},
        {"a sample split between pieces",
         authorised(),
         {second.substr(0, 3), second.substr(3)},
         Ending::whole,
         200},
        {"no token",
         "Content-Type: audio/L16; rate=16000; channels=1\r\n",
         {second},
         Ending::whole,
         401},
        {"another format",
         authorised("audio/L16; rate=44100; channels=1"),
         {second},
         Ending::whole,
         415},
        {"stereo", authorised("audio/L16;channels=2;rate=16000"), {second}, Ending::whole, 415},
        {"a WAV", authorised("audio/wav"), {second}, Ending::whole, 415},
        {"not a POST", authorised(), {}, Ending::whole, 405, "PUT"},
        {"stalled mid-way", authorised(), {second}, Ending::stall, 408},
    };
    for (const Case& c : cases) {
        const StreamedReply reply = streamTo(port(), c.headers, c.pieces, c.ending, c.method);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
        // The cases answered with 200 hold silence or nothing, so their text is empty.
        if (c.status == 200) {
            EXPECT_EQ(reply.body, R"({"text":""})") << c.what;
        } else {
            EXPECT_TRUE(json::parse(reply.body).contains("message")) << c.what;
        }
    }
    // A client that hangs up: its decoder is let go and the next recording is answered.
    streamTo(port(), authorised(), {second}, Ending::hangUp);
    // Sent right after the dropped connection, so a decoder that was not let go could hold this
    // one up.
    const StreamedReply after = streamTo(port(), authorised(), {second});
    EXPECT_EQ(after.status, 200);
    EXPECT_TRUE(logSays("a streamed recording was cut off; nothing of it is kept")) << log();
    EXPECT_TRUE(logSays("a streamed recording stopped arriving")) << log();
}

TEST_F(TranscribeStreamTest, TenMinutesAreTakenAndForwardedWholeAndMoreIsRefused) {
    ScriptedServer engine;
    engine.enqueue({200, R"({"text": "a long meeting"})"});
    useEngine(engine.url("/v1"));
    // All zeros, which is silence, yet the engine's text has to come back: with an engine
    // configured the recording is forwarded and not judged here.
    const std::string limit(BackendService::kStreamLimitBytes, '\0');
    const StreamedReply whole = streamTo(port(), authorised(), piecesOf(limit, 64 * 1024));
    EXPECT_EQ(whole.status, 200) << whole.body;
    EXPECT_EQ(json::parse(whole.body), json({{"text", "a long meeting"}}));
    const std::vector<RecordedRequest> forwarded = engine.requests();
    ASSERT_EQ(forwarded.size(), 1U);
    const auto file = forwarded[0].form.find("file");
    ASSERT_NE(file, forwarded[0].form.end());
    EXPECT_TRUE(file->second.content == pcm16MonoWav(limit)) << "sent on whole, as a WAV file";

    // Two bytes are one whole sample, so the total is still even and the refusal is for the
    // length, not for a sample cut in half.
    const StreamedReply over =
        streamTo(port(), authorised(), piecesOf(limit + std::string(2, '\0'), 64 * 1024));
    EXPECT_EQ(over.status, 413) << over.body;
    EXPECT_EQ(engine.requests().size(), 1U) << "nothing more reached the engine";
}

// Words that differ from the reference, over its words (punctuation and case aside).
double wordErrorRate(const std::string& reference, const std::string& heard) {
    // The added space closes the last word. Letters and apostrophes make words and anything else
    // ends one, so "Friday." and "friday" compare equal.
    const auto words = [](const std::string& text) {
        std::vector<std::string> out;
        std::string word;
        for (const char c : text + " ") {
            if (std::isalpha(static_cast<unsigned char>(c)) || c == '\'') {
                word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            } else if (!word.empty()) {
                out.push_back(std::exchange(word, {}));
            }
        }
        return out;
    };
    const std::vector<std::string> ref = words(reference);
    const std::vector<std::string> hyp = words(heard);
    // Word edit distance kept in one row: row[j] is the fewest changes between the reference words
    // taken so far and the first j heard. With no reference words yet, that is j extra words.
    std::vector<std::size_t> row(hyp.size() + 1);
    for (std::size_t j = 0; j <= hyp.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= ref.size(); ++i) {
        // row[j - 1] is overwritten before row[j] needs its old value, so that value is carried
        // along in `diagonal`.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= hyp.size(); ++j) {
            const std::size_t above = row[j];
            // The three choices are a reference word not heard, an extra word heard, and a pair
            // that matches or differs. For reference "a b" and heard "b" the row goes from 0 1 to
            // 1 1 to 2 1, so one change.
            row[j] = std::min(
                {row[j] + 1, row[j - 1] + 1, diagonal + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    // The reference must hold at least one word. Extra heard words can take the rate above 1.
    return double(row[hyp.size()]) / double(ref.size());
}

TEST_F(TranscribeStreamTest, AStreamedRecordingIsHeardAsWellAsTheSameRecordingSentWhole) {
    const std::string passage =
        "Good morning everyone. I wanted to give a short update on the project before the "
        "weekend. The team finished the first version of the billing page on Tuesday, and the "
        "tests are passing. We still need to review the reports that finance sent over, and I "
        "would like someone to check the numbers for the third quarter. Please send the "
        "quarterly report to the marketing team by Friday. Next week we will start on the "
        "mobile version, so keep your calendars free on Monday afternoon. If you have questions "
        "about the schedule, talk to me or to the project manager.";
    for (const std::string& said : {std::string(kSentence), passage}) {
        const std::vector<std::int16_t> samples = spoken(said);
        auto whole = transcribe(wav(samples), bearer());
        ASSERT_TRUE(whole);
        ASSERT_EQ(whole->status, 200) << whole->body;
        // The same samples as in the whole recording, without a header and in pieces of 150 ms.
        const StreamedReply streamed =
            streamTo(port(), authorised(), piecesOf(bytesOf(samples), 4800));
        ASSERT_EQ(streamed.status, 200) << streamed.body;
        const std::string wholeText = json::parse(whole->body)["text"];
        const std::string streamedText = json::parse(streamed.body)["text"];
        if (said == kSentence) {
            EXPECT_EQ(streamedText, kSentence);
        }
        // The passage has 100 words, so 0.01 is the weight of one. Streaming may do that much
        // worse than the whole recording, whose own mistakes are not held against it.
        EXPECT_LE(wordErrorRate(said, streamedText), wordErrorRate(said, wholeText) + 0.01)
            << "streamed: " << streamedText << "\nwhole: " << wholeText;
    }
}

}  // namespace
}  // namespace talvo::server
