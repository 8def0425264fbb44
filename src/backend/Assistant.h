#pragma once

#include <optional>
#include <string>
#include <variant>

#include "runtime/Error.h"
#include "runtime/Task.h"

namespace talvo {

// The assist client's own failure.
struct LLMError {
    enum class Kind { http = 1, decode, notSignedIn };

    Kind kind = Kind::http;
    int status = 0;       // `http`: the HTTP status, −1 for a non-HTTP response
    std::string body;     // `http`: the response body text
    std::string message;  // `decode`: the decoding error's description

    static LLMError http(int status, std::string body) {
        LLMError e;
        e.status = status;
        e.body = std::move(body);
        return e;
    }
    static LLMError decode(std::string message) {
        LLMError e;
        e.kind = Kind::decode;
        e.message = std::move(message);
        return e;
    }
    static LLMError notSignedIn() {
        LLMError e;
        e.kind = Kind::notSignedIn;
        return e;
    }

    std::string description() const;
    friend bool operator==(const LLMError&, const LLMError&) = default;
};

// An assist call fails with its own error or with a transport error.
using AssistFailure = std::variant<LLMError, Error>;

// The status number callers read from any failure: an HTTP `LLMError`'s status, otherwise the
// error's own code.
long httpStatusCode(const AssistFailure& failure);
std::string describe(const AssistFailure& failure);

// Sends a transcript to the assist service, alone (the service's default instruction) or with a
// custom command's prompt. Main thread only.
class Assistant {
  public:
    virtual ~Assistant() = default;
    virtual Task<Expected<std::string, AssistFailure>> generate(
        std::string transcript, std::optional<std::string> prompt) = 0;
};

}  // namespace talvo
