/*
 * Runs a DataExportClient against a scripted HTTP server and checks the returned bytes, the
 * request that was sent, and the error value and user wording for each kind of failure. A test
 * queues an answer, drives the fetch coroutine to its end on a manual main queue, then reads the
 * result beside the requests and log lines recorded meanwhile. The session source decides whether
 * a request goes out at all, so the fixture signs in before a test starts.
 */
#include <gtest/gtest.h>

#include "backend/DataExport.h"
#include "runtime/Log.h"
#include "support/Await.h"
#include "support/FakeSessionSource.h"
#include "support/ScriptedServer.h"
#include "ui/AccountSettingsModel.h"

namespace talvo::testing {
namespace {

class DataExportTest : public ::testing::Test {
  protected:
    // The client is already built when this body runs, so the token reaches a request only because
    // the client asks for the session at fetch time.
    DataExportTest() { sessions.signIn("token-7"); }

    // Takes the interface, so a test can pass a client with another configuration. A wait that
    // runs out is recorded as a test failure and turned into a transport error, which leaves
    // callers one result type to handle.
    Expected<std::string, DataExportError> fetch(DataExport& from) {
        auto result = await(queue, from.fetch());
        if (!result) {
            ADD_FAILURE() << "the export never finished";
            return Unexpected<DataExportError>{DataExportError::transport("never finished")};
        }
        return std::move(*result);
    }

    ScopedLogCapture logs;
    ManualMainQueue queue;
    ScriptedServer server;
    FakeSessionSource sessions;
    // Needs the server declared above it, and the client below needs this and the sessions, so the
    // order of these members matters.
    ServiceConfiguration configuration = localConfiguration(server);
    DataExportClient client{sessions, configuration};
};

TEST_F(DataExportTest, TheBodyComesBackByteForByte) {
    std::string everyByte;
    for (int i = 0; i < 256; ++i) {
        everyByte.push_back(static_cast<char>(i));
    }
    struct Case {
        const char* what;
        std::string body;
        std::string contentType;
    };
    // The second body is 512 bytes with a NUL at 0 and at 256; the last is 17 * 1024 * 1024 + 256
    // = 17826048 bytes.
    const Case cases[] = {
        {"a document", "{\"generated_at\": \"2024-05-01T10:00:00Z\", \"commands\": []}\r\n",
         "application/json"},
        {"every byte value, NUL and invalid UTF-8 included", everyByte + everyByte,
         "application/octet-stream"},
        {"nothing", "", "application/json"},
        {"more than other answers may be", std::string(17 * 1024 * 1024, 'x') + everyByte,
         "application/json"},
    };
    for (const Case& c : cases) {
        server.enqueue({200, c.body, c.contentType});
        const auto result = fetch(client);
        ASSERT_TRUE(result) << c.what << ": " << exportFailureMessage(result.error());
        // A mismatch prints just the case's name; EXPECT_EQ would print both bodies, over 17 MiB
        // each in the last case.
        EXPECT_TRUE(*result == c.body) << c.what;

        const RecordedRequest request = server.requests().back();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, "/v1/me/export");
        EXPECT_EQ(request.header("Authorization"), "Bearer token-7");
        EXPECT_EQ(request.header("Content-Type"), "") << "a GET carries no body";
        EXPECT_EQ(request.body, "");
    }
}

TEST_F(DataExportTest, AnyStatusButOkIsAFailedExport) {
    struct Case {
        int status;
        std::string body;
        std::string message;
    };
    // 201 and 204 are successes in HTTP but fail here, since only 200 counts as an export. The
    // message gives the status and leaves the body to the log.
    const Case cases[] = {
        {201, "{}", "Export failed (HTTP 201). Try again in a moment."},
        {204, "", "Export failed (HTTP 204). Try again in a moment."},
        {401, R"({"error": "unauthorized", "message": "expired token"})",
         "Export failed (HTTP 401). Try again in a moment."},
        {404, "", "Export failed (HTTP 404). Try again in a moment."},
        {500, "down", "Export failed (HTTP 500). Try again in a moment."},
    };
    for (const Case& c : cases) {
        server.enqueue({c.status, c.body});
        const auto result = fetch(client);
        ASSERT_FALSE(result) << c.status;
        EXPECT_EQ(result.error(), DataExportError::http(c.status));
        EXPECT_EQ(exportFailureMessage(result.error()), c.message);
    }
    EXPECT_TRUE(logs->contains("DataExport", LogLevel::error,
                               R"(export HTTP 401 body={"error": "unauthorized", )"
                               R"("message": "expired token"})"));
}

TEST_F(DataExportTest, WithoutASessionNothingIsSent) {
    // The user is still signed in but renewal fails, so a network error has to come back as a
    // session error and keep its own text.
    sessions.renewalFailure = Error{urlerror::kDomain, urlerror::kCannotConnectToHost,
                                    "Could not connect to the server."};
    auto result = fetch(client);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), DataExportError::session("Could not connect to the server."));

    sessions.signOut();
    result = fetch(client);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), DataExportError::session("Auth session missing!"));
    EXPECT_EQ(exportFailureMessage(result.error()), "Auth session missing!");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DataExportTest, TransportFailuresShowTheirOwnDescription) {
    ServiceConfiguration unreachable = configuration;
    unreachable.backendURL = "http://127.0.0.1:1";
    // A server that accepts the request and never answers, met with a short export timeout.
    ServiceConfiguration impatient = configuration;
    impatient.exportTimeoutSeconds = 0.3;
    // The unreachable case never gets to this server, so the stalled answer is still queued when
    // the impatient client asks.
    server.enqueue({200, "{}", "application/json", {}, /*stall=*/true});
    struct Case {
        ServiceConfiguration configuration;
        std::string message;
    };
    const Case cases[] = {
        {unreachable, "Could not connect to the server."},
        {impatient, "The request timed out."},
    };
    for (const Case& c : cases) {
        DataExportClient failing(sessions, c.configuration);
        const auto result = fetch(failing);
        ASSERT_FALSE(result) << c.message;
        EXPECT_EQ(result.error(), DataExportError::transport(c.message));
        EXPECT_EQ(exportFailureMessage(result.error()), c.message);
    }
}

}  // namespace
}  // namespace talvo::testing
