#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/Error.h"
#include "runtime/Task.h"

namespace talvo {

// Transport failures, with the platform's URL error codes so that callers branch on the same
// numbers everywhere.
namespace urlerror {
inline constexpr const char* kDomain = "NSURLErrorDomain";
inline constexpr long kUnknown = -1;
inline constexpr long kCancelled = -999;
inline constexpr long kTimedOut = -1001;
inline constexpr long kCannotFindHost = -1003;
inline constexpr long kCannotConnectToHost = -1004;
inline constexpr long kNetworkConnectionLost = -1005;
}  // namespace urlerror

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    double timeoutSeconds = 60;
};

struct HttpResponse {
    // 0 when the peer did not answer in HTTP.
    long status = 0;
    std::string body;
};

// The phases of one transfer, in milliseconds; a phase that did not happen (no name lookup on a
// reused connection, no TLS over plain HTTP) is absent.
struct TransferMetrics {
    bool reusedConnection = false;
    std::string protocol;
    std::optional<double> dnsMs;
    std::optional<double> tcpMs;
    std::optional<double> tlsMs;
    std::optional<double> requestMs;
    std::optional<double> ttfbMs;
    std::optional<double> totalMs;
    bool errored = false;
};

struct HttpResult {
    Expected<HttpResponse> response;
    // Absent when the transfer never started (cancelled before it was picked up).
    std::optional<TransferMetrics> metrics;
};

// A pool of HTTP connections served by a thread of its own (libcurl's multi interface):
// transfers of one pool share its connections, so a second request to the same origin reuses
// the first one's connection. The main thread never waits on the network.
class ConnectionPool {
  public:
    ConnectionPool();
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // Sends `request` and resumes on the main queue with its outcome. Cancelling the awaiting
    // task aborts the transfer, which then fails with a cancellation error.
    ContinuationAwaiter<HttpResult> send(HttpRequest request);

    // Closes every connection and fails the transfers in flight with a cancellation error; later
    // sends fail the same way at once.
    void invalidateAndCancel();

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

// The text of a body for logs and errors: the bytes when they are valid UTF-8, else "<binary>".
std::string bodyText(const std::string& body);

// Whether `text` is valid UTF-8.
bool isValidUTF8(const std::string& text);

// `text` without leading and trailing white space and line breaks (Unicode's, not only ASCII's).
std::string trimmed(const std::string& text);

}  // namespace talvo
