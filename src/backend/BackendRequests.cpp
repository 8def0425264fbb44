/*
 * Covers both ends of a backend exchange: one function fills in a request with its bearer token,
 * the other parses the reply without exceptions and turns each unusable shape into an error.
 */
#include "backend/BackendRequests.h"

#include "runtime/Json.h"
#include "runtime/Text.h"

namespace talvo {

HttpRequest backendRequest(std::string method, std::string url, const std::string& accessToken,
                           std::string contentType, std::string body, double timeoutSeconds) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.timeoutSeconds = timeoutSeconds;
    request.headers.emplace_back("Authorization", "Bearer " + accessToken);
    // An empty content type leaves the header out, for requests without a body.
    if (!contentType.empty()) {
        request.headers.emplace_back("Content-Type", std::move(contentType));
    }
    request.body = std::move(body);
    return request;
}

Expected<std::string> decodeTextBody(const std::string& body) {
    const Json decoded = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    // Malformed JSON arrives as a discarded value; valid JSON such as [1] is refused too, since
    // the lookup below needs an object.
    if (decoded.is_discarded() || !decoded.is_object()) {
        return fail("NSCocoaErrorDomain", 4864,
                    "The data couldn’t be read because it isn’t in the correct format.");
    }
    const auto text = decoded.find("text");
    if (text == decoded.end()) {
        return fail("NSCocoaErrorDomain", 4865, "The data couldn’t be read because it is missing.");
    }
    // {"text": 5} ends here with 4864, while {} got 4865 above.
    if (!text->is_string()) {
        return fail("NSCocoaErrorDomain", 4864,
                    "The data couldn’t be read because it isn’t in the correct format.");
    }
    return trimmed(text->get<std::string>());
}

}  // namespace talvo
