/*
 * Exercises a provider that turns recordings into text over HTTP, sending them whole as WAV or
 * streaming raw samples while they are made. A test sets up the fake session, queues the server's
 * answers in the order they will be used, drives a call through a hand-run main queue, then checks
 * the result against the recorded requests, the status and the log. The streaming fixture builds
 * on the plain one, so both work with the same queue, server and sessions. Status changes show
 * only after the queue has run.
 */
#include <gtest/gtest.h>

#include "audio/WavEncoder.h"
#include "backend/BackendProvider.h"
#include "runtime/Log.h"
#include "support/Await.h"
#include "support/FakeSessionSource.h"
#include "support/ScriptedServer.h"

namespace talvo::testing {
namespace {

// Member order matters here: the log capture comes first so that it covers the provider's whole
// life, the server must exist before the configuration made from it, and the provider comes last
// because it is built from the queue, the sessions and the configuration. Destruction runs the
// other way, so the provider goes before the things it was given.
class BackendProviderTest : public ::testing::Test {
  protected:
    // The queue runs nothing by itself, so the task is awaited through it. The default of 1600
    // samples serves tests that care about the answer and not about the sound.
    Expected<std::string> transcribe(std::vector<float> samples = std::vector<float>(1600, 0.1F)) {
        return *await(queue, provider.transcribe(std::move(samples)));
    }
    // Keeps only messages that begin with the prefix: rfind with position 0 can match nowhere but
    // at the start. The order of the log is kept, so index 0 is the first request's line and
    // back() the latest one's.
    std::vector<std::string> metricsLines() {
        std::vector<std::string> lines;
        for (const std::string& message : logs->messages("BackendProvider")) {
            if (message.rfind("transcribe metrics ", 0) == 0) {
                lines.push_back(message);
            }
        }
        return lines;
    }

    ScopedLogCapture logs;
    ManualMainQueue queue;
    ScriptedServer server;
    FakeSessionSource sessions;
    ServiceConfiguration configuration = localConfiguration(server);
    BackendProvider provider{queue, sessions, configuration};
};

// The second check, between signIn() and runUntilIdle(), pins down that a session change reaches
// the status through the queue and not inside the call that made it.
TEST_F(BackendProviderTest, StatusFollowsSignInOnTheNextTurn) {
    EXPECT_EQ(provider.status().get(), ProviderStatus::notReady("Sign in to use Talvo"));
    sessions.signIn();
    EXPECT_EQ(provider.status().get(), ProviderStatus::notReady("Sign in to use Talvo"));
    queue.runUntilIdle();
    EXPECT_EQ(provider.status().get(), ProviderStatus::ready());
    sessions.signOut();
    queue.runUntilIdle();
    EXPECT_EQ(provider.status().get(), ProviderStatus::notReady("Sign in to use Talvo"));
}

// The 401 here is made by the provider itself: the server has recorded no request, so the code
// cannot have come from an answer.
TEST_F(BackendProviderTest, SignedOutSendsNothingAndFailsWith401) {
    const Expected<std::string> result = transcribe();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (Error{"BackendProvider", 401, "Not signed in"}));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(provider.status().get(), ProviderStatus::notReady("Sign in to use Talvo"));
    EXPECT_TRUE(logs->contains("BackendProvider", LogLevel::error,
                               "no Supabase session available: Auth session missing!"));
}

// A signed-in user whose session cannot be renewed must get the network error unchanged. Turning
// it into a 401 would look like a sign-out, which is also why the status has to stay ready.
TEST_F(BackendProviderTest, ASessionThatCouldNotBeRenewedFailsAsTheNetworkNot401) {
    sessions.signIn();
    queue.runUntilIdle();
    const Error offline{urlerror::kDomain, urlerror::kCannotConnectToHost,
                        "Could not connect to the server."};
    sessions.renewalFailure = offline;
    const Expected<std::string> result = transcribe();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), offline) << "the HUD shows a transcription failure, no sign-out";
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(provider.status().get(), ProviderStatus::ready());
}

TEST_F(BackendProviderTest, PostsTheRecordingAsWAVAndReturnsTheTrimmedText) {
    sessions.signIn("token-1");
    queue.runUntilIdle();
    // In the raw string, \n is two characters that the JSON parser turns into a line break, so the
    // trimming has to handle spaces in front as well as a space and a line break behind.
    server.enqueue({200, R"({"text": "  hello world \n", "language": "en"})"});
    std::vector<ProviderStatus> statuses;
    // The observer is told the current value on subscribing, which accounts for the first ready in
    // the expected list. The subscription is held in a variable so that it lasts through the call.
    Subscription s = provider.status().observe(
        [&](const ProviderStatus& status) { statuses.push_back(status); });

    const Expected<std::string> result = transcribe(std::vector<float>(16000, 0.5F));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "hello world");
    EXPECT_EQ(statuses,
              (std::vector<ProviderStatus>{ProviderStatus::ready(), ProviderStatus::busy(),
                                           ProviderStatus::ready()}));
    const RecordedRequest request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/transcribe");
    EXPECT_EQ(request.header("Authorization"), "Bearer token-1");
    EXPECT_EQ(request.header("Content-Type"), "audio/wav");
    // 16000 samples at 2 bytes each make 32000 bytes, and the WAV header adds 44.
    EXPECT_EQ(request.body.size(), 32044U);
    EXPECT_EQ(request.body.substr(0, 4), "RIFF");
    const std::vector<std::string> lines = logs->messages("BackendProvider");
    // Only the start of the line is compared, because the digits after it are a measured time and
    // differ from run to run. Counting to exactly 1 also catches a line logged twice.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.rfind("transcribe: POST bytes=32044 wav=0.0", 0) == 0;
                            }),
              1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.rfind("transcribe: response net=", 0) == 0;
                            }),
              1);
    EXPECT_EQ(metricsLines().size(), 1U);
}

// With no samples the body is the 44-byte header alone. No answer is queued, so this also relies
// on the scripted server's default answer being one the provider accepts.
TEST_F(BackendProviderTest, AnEmptyRecordingStillSendsAHeader) {
    sessions.signIn();
    ASSERT_TRUE(transcribe({}));
    EXPECT_EQ(server.requests().at(0).body.size(), 44U);
}

TEST_F(BackendProviderTest, ErrorResponsesCarryTheirStatusAndBody) {
    sessions.signIn();
    queue.runUntilIdle();
    struct Case {
        ScriptedResponse response;
        Error expected;
    };
    // Three kinds of failure: an HTTP error keeps its status as the code and its body in the text,
    // a body that is not valid UTF-8 is shown as <binary>, and a 200 whose JSON lacks "text" or
    // cannot be parsed gets a decoding error. The 401 row comes back as it is because no renewed
    // token is set in this test.
    const std::vector<Case> cases = {
        {{401, R"({"error":"unauthorized"})"},
         {"BackendProvider", 401, R"(HTTP 401: {"error":"unauthorized"})"}},
        {{500, "boom"}, {"BackendProvider", 500, "HTTP 500: boom"}},
        {{502, "\xFF\xFE"}, {"BackendProvider", 502, "HTTP 502: <binary>"}},
        {{200, R"({"transcript": "x"})"},
         {"NSCocoaErrorDomain", 4865, "The data couldn’t be read because it is missing."}},
        {{200, "not json"},
         {"NSCocoaErrorDomain", 4864,
          "The data couldn’t be read because it isn’t in the correct format."}},
    };
    // One provider goes through all the cases in turn, so a failure that left it busy or broken
    // would show in the status check or in the next case.
    for (const Case& c : cases) {
        server.enqueue(c.response);
        const Expected<std::string> result = transcribe();
        ASSERT_FALSE(result) << c.response.body;
        EXPECT_EQ(result.error(), c.expected);
        EXPECT_EQ(provider.status().get(), ProviderStatus::ready());
    }
    EXPECT_TRUE(logs->contains("BackendProvider", LogLevel::error, "HTTP 500 body=boom"));
    EXPECT_TRUE(logs->contains("BackendProvider", LogLevel::error, "HTTP 502 body=<binary>"));
}

TEST_F(BackendProviderTest, ARefusedTokenIsRenewedOnceAndTheRecordingSentAgain) {
    // Expired by the service's clock, not by this machine's.
    sessions.signIn("stale");
    // The token that the fake session hands out once the provider reports the current one as
    // refused.
    sessions.renewedToken = "renewed";
    queue.runUntilIdle();
    // The answers are used up in order: the 401 meets the stale token, the 200 meets the renewed
    // one.
    server.enqueue({401, R"({"error":"token expired"})"});
    server.enqueue({200, R"({"text":"hello"})"});
    const Expected<std::string> result = transcribe();
    ASSERT_TRUE(result) << result.error().description;
    EXPECT_EQ(*result, "hello");
    std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer stale");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer renewed");
    // The resend must carry the same bytes, so the recording has to be kept until the answer is
    // known.
    EXPECT_EQ(requests[1].body, requests[0].body);

    // Refused again after the renewal: that answer stands, with no third try.
    server.enqueue({401, R"({"error":"token expired"})"});
    server.enqueue({401, R"({"error":"token expired"})"});
    sessions.renewedToken = "renewed again";
    const Expected<std::string> refused = transcribe();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, 401);
    // Two requests from the first call and two from the second. A third try in the second call
    // would make it five.
    EXPECT_EQ(server.requests().size(), 4U);
    // One entry per call: "stale" from the first, "renewed" from the second. "renewed again" was
    // refused too but is not listed, since a call asks for a new token only after its first
    // refusal.
    EXPECT_EQ(sessions.refusedTokens, (std::vector<std::string>{"stale", "renewed"}));
}

TEST_F(BackendProviderTest, ARefusedTokenThatCannotBeRenewedNowFailsAsTheNetworkNot401) {
    sessions.signIn("stale");
    queue.runUntilIdle();
    server.enqueue({401, R"({"error":"token expired"})"});
    const Error offline{urlerror::kDomain, urlerror::kCannotConnectToHost,
                        "Could not connect to the server."};
    // Unlike renewalFailure, which stops a call before anything is sent, this failure strikes
    // after the server has refused the token. That is why one request is on record here and none
    // in the other test.
    sessions.refreshFailure = offline;
    const Expected<std::string> result = transcribe();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), offline) << "not a sign-out";
    EXPECT_EQ(server.requests().size(), 1U);
}

// A recording without words is a success with an empty string, so callers must be ready for empty
// text as well as for an error.
TEST_F(BackendProviderTest, WhiteSpaceOnlyTextIsEmpty) {
    sessions.signIn();
    server.enqueue({200, R"({"text": " \n\t "})"});
    const Expected<std::string> result = transcribe();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "");
}

TEST_F(BackendProviderTest, ATimeoutRecyclesThePoolSoTheNextRequestConnectsAfresh) {
    sessions.signIn();
    queue.runUntilIdle();
    server.enqueue({200, R"({"text": "one"})"});
    server.enqueue({200, R"({"text": "two"})"});
    ASSERT_TRUE(transcribe());
    ASSERT_TRUE(transcribe());
    // The two calls before this share a connection: the first has to open it and the second finds
    // it in the pool. This is the baseline for the "new" expected after the timeout.
    ASSERT_EQ(metricsLines().size(), 2U);
    // The lengths 28 and 31 are those of the expected prefixes; the HTTP version that follows is
    // left open.
    EXPECT_EQ(metricsLines()[0].substr(0, 28), "transcribe metrics new http/");
    EXPECT_EQ(metricsLines()[1].substr(0, 31), "transcribe metrics reused http/");
    // A reused connection needs no name lookup, so its dns field holds a dash and no time.
    EXPECT_NE(metricsLines()[1].find(" dns=— "), std::string::npos) << metricsLines()[1];

    // The server takes the request but holds back its answer, so the provider's own timeout has to
    // end the call.
    server.enqueue({.stall = true});
    const Expected<std::string> timedOut = transcribe();
    ASSERT_FALSE(timedOut);
    EXPECT_EQ(timedOut.error(),
              (Error{urlerror::kDomain, urlerror::kTimedOut, "The request timed out."}));
    EXPECT_EQ(provider.status().get(), ProviderStatus::ready());
    EXPECT_EQ(
        logs->count("BackendProvider", "URLSession recycled after timeout — fresh connection pool"),
        1U);
    // Lets go of the held answer only after the timeout has been checked; released earlier, it
    // could have completed the call.
    server.releaseStalled();

    server.enqueue({200, R"({"text": "three"})"});
    ASSERT_TRUE(transcribe());
    // Without the recycling, this request could have gone out on a pooled connection and been
    // logged as reused.
    EXPECT_EQ(metricsLines().back().substr(0, 28), "transcribe metrics new http/");
}

// Streams to the scripted server; its idle timeout long enough for a test's pauses.
class BackendStreamTest : public BackendProviderTest {
  protected:
    // The derived members are already built when this body runs, so the streaming provider sees
    // the sign-in as a change, and running the queue brings it to ready before a test begins.
    BackendStreamTest() {
        sessions.signIn("token-1");
        queue.runUntilIdle();
    }
    // Running the queue lets the work that beginStream() has posted go ahead before a test appends
    // samples. The result can be null, for a provider that has learned its server takes no
    // streams.
    std::unique_ptr<TranscriptionStream> begin() {
        std::unique_ptr<TranscriptionStream> stream = streaming.beginStream();
        queue.runUntilIdle();
        return stream;
    }
    // Takes the whole recording and not just the part still to be sent: the stream works out what
    // is left, and has everything at hand if it must fall back to a plain upload.
    Expected<std::string> finish(TranscriptionStream& stream, std::vector<float> samples) {
        return *await(queue, stream.finish(std::move(samples)));
    }
    // The paths in the order the server recorded them, which tells a stream from a whole upload
    // and shows which came first.
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (const RecordedRequest& request : server.requests()) {
            out.push_back(request.path);
        }
        return out;
    }

    // Built in place from the base fixture's server, which already exists at this point because
    // base members are constructed first.
    ServiceConfiguration patient = [this] {
        ServiceConfiguration c = localConfiguration(server);
        c.transcribeTimeoutSeconds = 10;
        return c;
    }();
    // A second provider next to the inherited one, on the same queue and sessions. Stream tests
    // use this one for its longer timeout.
    BackendProvider streaming{queue, sessions, patient};
};

TEST_F(BackendStreamTest, TheRecordingGoesAsItIsMadeAndTheAnswerIsItsText) {
    server.enqueue({200, R"({"text": " hello world \n"})"});
    std::vector<float> samples(16000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // A repeating ramp from -0.25 (i = 0) to 199/400 - 0.25 = 0.2475 (i = 199), so the samples
        // have both signs and neighbours differ.
        samples[i] = static_cast<float>(i % 200) / 400.0F - 0.25F;
    }
    std::unique_ptr<TranscriptionStream> stream = begin();
    ASSERT_TRUE(stream);
    stream->append(std::span<const float>(samples).first(2400));
    stream->append(std::span<const float>(samples).subspan(2400, 9600));
    // 2400 + 9600 = 12000 samples have been appended by now, and finish() gets all 16000. The body
    // must still hold each sample once, so only the last 4000 may be added here.
    const Expected<std::string> text = finish(*stream, samples);
    ASSERT_TRUE(text) << text.error().description;
    EXPECT_EQ(*text, "hello world");
    EXPECT_TRUE(stream->streamed());
    const std::vector<RecordedRequest> sent = server.requests();
    ASSERT_EQ(sent.size(), 1U) << "nothing sent whole";
    EXPECT_EQ(sent[0].path, "/v1/transcribe/stream");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer token-1");
    EXPECT_EQ(sent[0].header("Content-Type"), "audio/L16; rate=16000; channels=1");
    EXPECT_EQ(sent[0].header("Transfer-Encoding"), "chunked");
    std::string pcm;
    appendPCM16(samples, pcm);
    // Comparing inside EXPECT_TRUE makes a failure print the note instead of two strings of 32000
    // bytes.
    EXPECT_TRUE(sent[0].body == pcm) << "every sample once, in order, 16-bit little-endian";
    EXPECT_EQ(streaming.status().get(), ProviderStatus::ready());
}

// A failed stream is made good by a plain upload, so the caller still gets text. Statuses 404, 405
// and 501 mean that the server has no such route or method, and the provider then stops offering
// streams; 500 and 401 say nothing about that, so the next recording may stream again.
TEST_F(BackendStreamTest, AFailedStreamSendsTheRecordingWholeOnceAndNoStreamIsRemembered) {
    struct Case {
        int status;
        bool remembered;
    };
    for (const Case c :
         {Case{500, false}, Case{401, false}, Case{404, true}, Case{405, true}, Case{501, true}}) {
        SCOPED_TRACE(c.status);
        // A fresh provider for each case, hiding the fixture's, because what is remembered lives
        // in the provider and would otherwise carry over into the next case.
        BackendProvider provider{queue, sessions, patient};
        const std::size_t before = server.requests().size();
        server.enqueue({c.status, R"({"error": "nope", "message": "no"})"});
        server.enqueue({200, R"({"text": "sent whole"})"});
        std::unique_ptr<TranscriptionStream> stream = provider.beginStream();
        queue.runUntilIdle();
        ASSERT_TRUE(stream);
        stream->append(std::vector<float>(4800, 0.1F));
        const Expected<std::string> text =
            *await(queue, stream->finish(std::vector<float>(16000, 0.1F)));
        ASSERT_TRUE(text) << text.error().description;
        EXPECT_EQ(*text, "sent whole");
        EXPECT_FALSE(stream->streamed());
        const std::vector<std::string> all = paths();
        // The server's record grows over all the cases, so only the requests after the count taken
        // at the start of this one are compared.
        EXPECT_EQ(std::vector<std::string>(all.begin() + std::ptrdiff_t(before), all.end()),
                  (std::vector<std::string>{"/v1/transcribe/stream", "/v1/transcribe"}));
        // 16000 samples give 32000 bytes plus the 44-byte header, although 4800 samples had
        // already gone to the stream.
        EXPECT_EQ(server.requests().back().body.size(), 32044U) << "the whole recording";
        EXPECT_EQ(provider.beginStream() == nullptr, c.remembered)
            << "a server without streams is not asked again";
    }
}

TEST_F(BackendStreamTest, TheWordsToFavourGoWithEachRecordingAsItsPrompt) {
    std::string hint = "María, New York & co";
    // The callback reads the local string when it is called, so clearing the string later is
    // enough to change the next request without setting the hint again.
    streaming.setHint([&hint] { return hint; });
    server.enqueue({200, R"({"text": "streamed"})"});
    server.enqueue({200, R"({"text": "whole"})"});
    server.enqueue({200, R"({"text": "plain"})"});
    std::unique_ptr<TranscriptionStream> stream = begin();
    ASSERT_TRUE(finish(*stream, std::vector<float>(1600, 0.1F)));
    ASSERT_TRUE(*await(queue, streaming.transcribe(std::vector<float>(1600, 0.1F))));
    hint.clear();
    ASSERT_TRUE(*await(queue, streaming.transcribe(std::vector<float>(1600, 0.1F))));
    const std::vector<RecordedRequest> sent = server.requests();
    ASSERT_EQ(sent.size(), 3U);
    for (std::size_t i = 0; i < 2; ++i) {
        // The accented letter, the comma, the spaces and the ampersand must all come back
        // unchanged, so the value has to be encoded on its way out.
        EXPECT_EQ(sent[i].parameter("prompt"), "María, New York & co") << sent[i].path;
    }
    EXPECT_EQ(sent[0].header("Content-Type"), BackendProvider::kStreamContentType)
        << "the body and its type stay as they are";
    EXPECT_EQ(sent[1].header("Content-Type"), "audio/wav");
    EXPECT_EQ(sent[2].parameter("prompt"), std::nullopt) << "no words, no parameter";
}

TEST_F(BackendStreamTest, ACancelAbortsTheStreamAndNothingIsSentWhole) {
    // Dropped while the user speaks.
    {
        // This stream is cancelled before finish(), so its request never gets an end and the
        // server does not count it. That leaves the next stream's request as the first one on
        // record.
        std::unique_ptr<TranscriptionStream> stream = begin();
        stream->append(std::vector<float>(4800, 0.1F));
        stream->cancel();
        queue.runUntilIdle();
    }
    // Cancelled while its answer is awaited.
    server.enqueue({200, R"({"text": "too late"})", "application/json", {}, true});
    std::unique_ptr<TranscriptionStream> stream = begin();
    std::optional<Expected<std::string>> result;
    // The coroutine gets the stream and the result by reference, so both are declared before the
    // task and outlive it.
    const auto awaiting = [](TranscriptionStream& s,
                             std::optional<Expected<std::string>>& out) -> Task<> {
        out = co_await s.finish(std::vector<float>(8000, 0.1F));
    };
    TaskHandle finishing = spawn(queue, awaiting(*stream, result));
    queue.runUntilIdle();
    // Waits until the server has the complete request, so that the cancel falls in the wait for
    // the answer and not in the upload.
    server.waitForRequests(1);
    finishing.cancel();
    // The cancelled task must still deliver a result. The limit keeps the test from hanging if
    // none comes.
    queue.runUntil([&] { return result.has_value(); }, 5);
    server.releaseStalled();
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().code, urlerror::kCancelled);
    queue.runUntilIdle();
    // A cancel counts as the user's wish and not as a failed stream, so the fallback to a whole
    // upload must not start.
    EXPECT_EQ(paths(), (std::vector<std::string>{"/v1/transcribe/stream"}))
        << "the dropped stream never ended its body, and nothing was sent whole";
}

}  // namespace
}  // namespace talvo::testing
