/*
 * Carries one assist call from session to text: it builds a JSON body from the transcript and
 * optional prompt, posts it with the session's token and decodes the reply. Failures keep their
 * origin: sign-in, HTTP status and decoding problems become an LLMError, while session renewal,
 * serialization and transport problems travel as a plain Error. A token taken at the start guards
 * the members after both waits.
 */
#include "backend/LLMClient.h"

#include "backend/BackendRequests.h"
#include "backend/SessionSend.h"
#include "runtime/Json.h"
#include "runtime/Log.h"
#include "runtime/Text.h"

namespace talvo {

namespace {

constexpr Logger kLog("LLM");

Unexpected<AssistFailure> failWith(LLMError error) {
    return Unexpected<AssistFailure>{error};
}

}  // namespace

LLMClient::LLMClient(SessionSource& sessions, const ServiceConfiguration& configuration)
    : sessions_(sessions),
      endpoint_(configuration.backendEndpoint("/v1/assist")),
      endpointForLog_(configuration.backendEndpointForLog("/v1/assist")),
      timeoutSeconds_(configuration.assistTimeoutSeconds) {}

Task<Expected<std::string, AssistFailure>> LLMClient::generate(std::string transcript,
                                                               std::optional<std::string> prompt) {
    const auto alive = owner_.token();
    Expected<Session> session = co_await sessions_.currentSession();
    if (alive.expired()) {
        co_return Unexpected<AssistFailure>{
            Error{urlerror::kDomain, urlerror::kCancelled, "cancelled"}};
    }
    // Only a missing session means "not signed in"; the next branch passes other session errors on
    // with their own domain and code.
    if (!session && isSessionMissing(session.error())) {
        kLog.error("no Supabase session: %{public}s", session.error().description);
        co_return failWith(LLMError::notSignedIn());
    }
    if (!session) {
        kLog.error("session not renewed: %{public}s", session.error().description);
        co_return Unexpected<AssistFailure>{session.error()};
    }

    Json body = Json::object();
    body["transcript"] = transcript;
    // An empty prompt counts as none: the member is left out, so the body is just {"transcript":
    // "..."}.
    if (prompt && !prompt->empty()) {
        body["prompt"] = *prompt;
    }
    std::string bytes;
    // dump() throws when a string is not valid UTF-8, which the transcript or prompt might
    // contain; catching it here turns it into an ordinary failure.
    try {
        bytes = body.dump();
    } catch (const Json::exception& failure) {
        co_return Unexpected<AssistFailure>{Error{"JSONSerialization", 1, failure.what()}};
    }
    kLog.info("generate: POST %{public}s bytes=%ld", endpointForLog_, bytes.size());

    HttpResult result =
        co_await sendAsSession(sessions_, session_, *session,
                               backendRequest("POST", endpoint_, session->accessToken,
                                              "application/json", bytes, timeoutSeconds_),
                               alive);
    if (alive.expired()) {
        co_return Unexpected<AssistFailure>{
            Error{urlerror::kDomain, urlerror::kCancelled, "cancelled"}};
    }
    if (!result.response) {
        co_return Unexpected<AssistFailure>{result.response.error()};
    }
    const HttpResponse& response = *result.response;
    // Status 0 is stored as -1, so httpStatusCode() returns a value distinct from the 0 it gives
    // for decode and sign-in failures.
    if (response.status == 0) {
        co_return failWith(LLMError::http(-1, "Non-HTTP response"));
    }
    if (response.status < 200 || response.status > 299) {
        const std::string text = excerpt(bodyText(response.body));
        kLog.error("HTTP %ld body=%{public}s", response.status, text);
        // LLMError holds an int, hence the cast. With status 503, description() later yields "HTTP
        // 503: " followed by this excerpt.
        co_return failWith(LLMError::http(static_cast<int>(response.status), text));
    }
    Expected<std::string> text = decodeTextBody(response.body);
    // Only the description survives; the decoding error's domain and code are dropped.
    if (!text) {
        co_return failWith(LLMError::decode(text.error().description));
    }
    co_return std::move(*text);
}

}  // namespace talvo
