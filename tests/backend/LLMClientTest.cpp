/*
 * Checks how LLMClient turns a transcript and an optional prompt into a POST, and how each way of
 * failing comes back. Answers are queued on a scripted server, the generate coroutine is run on a
 * manual main queue, and the recorded requests and log lines are compared afterwards. A failure is
 * a variant: LLMError for what the service or a missing session causes, a plain Error for
 * transport and serialisation.
 */
#include <gtest/gtest.h>

#include "backend/LLMClient.h"
#include "runtime/Json.h"
#include "runtime/Log.h"
#include "support/Await.h"
#include "support/FakeSessionSource.h"
#include "support/ScriptedServer.h"

namespace talvo::testing {
namespace {

class LLMClientTest : public ::testing::Test {
  protected:
    LLMClientTest() { sessions.signIn("token-2"); }

    Expected<std::string, AssistFailure> generate(std::string transcript,
                                                  std::optional<std::string> prompt) {
        return *await(queue, client.generate(std::move(transcript), std::move(prompt)));
    }

    ScopedLogCapture logs;
    ManualMainQueue queue;
    ScriptedServer server;
    FakeSessionSource sessions;
    ServiceConfiguration configuration = localConfiguration(server);
    LLMClient client{sessions, configuration};
};

TEST_F(LLMClientTest, ThePromptTravelsOnlyWhenThereIsOne) {
    struct Case {
        std::optional<std::string> prompt;
        Json expected;
    };
    // A missing prompt and an empty one give the same body, with no prompt key at all.
    const std::vector<Case> cases = {
        {std::nullopt, {{"transcript", "send it"}}},
        {"", {{"transcript", "send it"}}},
        {"Rewrite politely", {{"transcript", "send it"}, {"prompt", "Rewrite politely"}}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Inside the raw string, \n is a JSON escape, so the decoded text starts with a line break
        // and ends with a space; both must be trimmed.
        server.enqueue({200, R"({"text": "\nDone. "})"});
        const auto result = generate("send it", cases[i].prompt);
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, "Done.");
        // Each case sends one request, so the index of the case is also the index of its request.
        const RecordedRequest request = server.requests().at(i);
        EXPECT_EQ(request.path, "/v1/assist");
        EXPECT_EQ(request.header("Authorization"), "Bearer token-2");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(Json::parse(request.body), cases[i].expected);
    }
    // {"transcript":"send it"} is 24 bytes, and the first two cases send it; the third body is
    // longer because of its prompt.
    EXPECT_EQ(logs->count("LLM", "generate: POST " + server.url("/v1/assist") + " bytes=24"), 2U);
}

TEST_F(LLMClientTest, FailuresAreAssistErrors) {
    server.enqueue({500, "model down"});
    auto failed = generate("x", std::nullopt);
    ASSERT_FALSE(failed);
    // std::get throws when the variant holds the other alternative, so this also checks which kind
    // of failure came back.
    EXPECT_EQ(std::get<LLMError>(failed.error()), LLMError::http(500, "model down"));
    EXPECT_EQ(httpStatusCode(failed.error()), 500);
    EXPECT_TRUE(logs->contains("LLM", LogLevel::error, "HTTP 500 body=model down"));

    // A lone 0x80 is not valid UTF-8, so the error carries a placeholder in place of the raw byte.
    server.enqueue({401, "\x80"});
    failed = generate("x", std::nullopt);
    EXPECT_EQ(std::get<LLMError>(failed.error()), LLMError::http(401, "<binary>"));

    // An error page is the server's to size; the log line and the error keep only its start.
    server.enqueue({502, std::string(64 * 1024, 'k')});
    failed = generate("x", std::nullopt);
    EXPECT_LT(std::get<LLMError>(failed.error()).body.size(), 300U);
    for (const std::string& line : logs->messages("LLM")) {
        EXPECT_LT(line.size(), 400U);
    }

    // Valid JSON with status 200 but the wrong shape: an array has no text field, so this is a
    // decode failure and not an HTTP one.
    server.enqueue({200, "[]"});
    failed = generate("x", std::nullopt);
    EXPECT_EQ(std::get<LLMError>(failed.error()).kind, LLMError::Kind::decode);

    // The earlier steps have already sent requests, so the check compares counts instead of
    // expecting none.
    const std::size_t sent = server.requests().size();
    failed = generate("not UTF-8 \xFF", std::nullopt);
    ASSERT_TRUE(std::holds_alternative<Error>(failed.error()));
    EXPECT_EQ(std::get<Error>(failed.error()).domain, "JSONSerialization");
    EXPECT_EQ(server.requests().size(), sent) << "nothing is sent when the body cannot be written";

    sessions.signOut();
    const std::size_t before = server.requests().size();
    failed = generate("x", std::nullopt);
    EXPECT_EQ(std::get<LLMError>(failed.error()), LLMError::notSignedIn());
    EXPECT_NE(httpStatusCode(failed.error()), 401) << "a missing session carries no HTTP status";
    EXPECT_EQ(server.requests().size(), before);
    EXPECT_TRUE(
        logs->contains("LLM", LogLevel::error, "no Supabase session: Auth session missing!"));
}

TEST_F(LLMClientTest, TransportFailuresPassThroughUnchanged) {
    // The client is built after the address is changed, and is awaited directly because the
    // fixture's generate() uses the fixture's own client.
    configuration.backendURL = "http://127.0.0.1:1";
    LLMClient unreachable(sessions, configuration);
    auto failed = *await(queue, unreachable.generate("x", std::nullopt));
    ASSERT_FALSE(failed);
    ASSERT_TRUE(std::holds_alternative<Error>(failed.error()));
    EXPECT_EQ(std::get<Error>(failed.error()).code, urlerror::kCannotConnectToHost);
}

}  // namespace
}  // namespace talvo::testing
