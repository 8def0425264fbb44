#include "backend/BackendRequests.h"

#include "runtime/Json.h"

namespace talvo {

HttpRequest backendRequest(std::string method, std::string url, const std::string& accessToken,
                           std::string contentType, std::string body, double timeoutSeconds) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.timeoutSeconds = timeoutSeconds;
    request.headers.emplace_back("Authorization", "Bearer " + accessToken);
    if (!contentType.empty()) {
        request.headers.emplace_back("Content-Type", std::move(contentType));
    }
    request.body = std::move(body);
    return request;
}

Task<HttpResult> sendAsSession(SessionSource& sessions, ConnectionPool& pool, Session session,
                               HttpRequest request, std::weak_ptr<const int> alive) {
    HttpRequest again = request;
    HttpResult result = co_await pool.send(std::move(request));
    if (alive.expired() || !result.response || result.response->status != 401) {
        co_return result;
    }
    Expected<Session> renewed = co_await sessions.sessionAfterRejection(std::move(session));
    if (alive.expired() || (!renewed && isSessionMissing(renewed.error()))) {
        co_return result;
    }
    if (!renewed) {
        co_return HttpResult{Unexpected<Error>{renewed.error()}, result.metrics};
    }
    for (auto& [name, value] : again.headers) {
        if (name == "Authorization") {
            value = "Bearer " + renewed->accessToken;
        }
    }
    HttpResult retried = co_await pool.send(std::move(again));
    co_return retried;
}

Expected<std::string> decodeTextBody(const std::string& body) {
    const Json decoded = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (decoded.is_discarded() || !decoded.is_object()) {
        return fail("NSCocoaErrorDomain", 4864,
                    "The data couldn’t be read because it isn’t in the correct format.");
    }
    const auto text = decoded.find("text");
    if (text == decoded.end()) {
        return fail("NSCocoaErrorDomain", 4865, "The data couldn’t be read because it is missing.");
    }
    if (!text->is_string()) {
        return fail("NSCocoaErrorDomain", 4864,
                    "The data couldn’t be read because it isn’t in the correct format.");
    }
    return trimmed(text->get<std::string>());
}

}  // namespace talvo
