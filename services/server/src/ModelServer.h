#pragma once

#include <optional>
#include <string>
#include <vector>

namespace talvo::server {

// One part of a multipart/form-data body; a file has a filename and a content type.
struct FormField {
    std::string name;
    std::string content;
    std::string filename;
    std::string contentType;
};

// A server speaking the OpenAI-compatible API that the backend hands work to: the language
// model behind /v1/assist, the transcription engine behind /v1/transcribe. Each endpoint's path
// is appended to its base URL (e.g. http://127.0.0.1:8080/v1). Its key, when there is one, goes
// into the Authorization header and nowhere else: not into logs, not into a reason.
// Calls are independent and may be made from several threads at once.
class ModelServer {
  public:
    struct Timeouts {
        double connectSeconds = 5;
        // How long the exchange may stand still, in either direction, before it is given up: an
        // answer that keeps coming is waited for however long it takes, a stalled one is not.
        double idleSeconds = 25;
    };

    struct Reply {
        enum class Outcome {
            answered = 1,  // a 2xx answer, its body in `body`
            unreachable,   // no connection could be made
            failed,        // connected, but no usable answer
        };
        Outcome outcome = Outcome::failed;
        std::string body;
        // Unless answered, why not, as the rest of a sentence about the server ("could not be
        // reached", "answered HTTP 500: ..."): short, one line, fit for a client and a log.
        std::string reason;
    };

    ModelServer(const std::string& baseURL, std::string key, Timeouts timeouts);

    Reply postJson(const std::string& path, const std::string& body) const;
    Reply postForm(const std::string& path, std::vector<FormField> fields) const;

    // The scheme, host and port, for log lines.
    const std::string& origin() const { return origin_; }

  private:
    std::string origin_;
    std::string basePath_;
    std::string key_;
    Timeouts timeouts_;
};

// Why `url` cannot be a model server's base URL, or nothing when it can.
std::optional<std::string> checkBaseURL(const std::string& url);

}  // namespace talvo::server
