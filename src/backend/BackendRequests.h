#pragma once

#include <memory>
#include <string>

#include "account/SessionSource.h"
#include "net/HttpClient.h"
#include "runtime/Error.h"

namespace talvo {

// The rules every backend request shares: a bearer token and a content type on a request of the
// endpoint's method and timeout.
HttpRequest backendRequest(std::string method, std::string url, const std::string& accessToken,
                           std::string contentType, std::string body, double timeoutSeconds);

// Decodes a 2xx body of the form {"text": "..."} (other members ignored) and returns the text
// trimmed of surrounding white space; fails with the decoding error.
Expected<std::string> decodeTextBody(const std::string& body);

}  // namespace talvo
