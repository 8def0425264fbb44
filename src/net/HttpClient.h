#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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
inline constexpr long kHTTPTooManyRedirects = -1007;
inline constexpr long kInsecureRedirect = -1022;
inline constexpr long kDataLengthExceedsMaximum = -1103;
}  // namespace urlerror

// A request body written while its request is under way, sent with chunked transfer encoding
// as it comes: the writer appends bytes and finally ends it, from any thread; the pool sends
// them as they arrive.
class BodyStream {
  public:
    // Appends bytes; nothing after `end`.
    void write(std::string_view bytes);
    // No more bytes: the body ends once those written are sent.
    void end();
    // The body is given up: the transfer fails without sending its end, whatever is still
    // unsent, so the peer never takes a cut-off body for a whole one.
    void abort();

    // For the pool: up to `size` bytes into `into`; none and `ended` once all is sent, none
    // alone when nothing new is there yet (the next write then calls the waker).
    struct Read {
        std::size_t bytes = 0;
        bool ended = false;
        bool aborted = false;
    };
    Read read(char* into, std::size_t size);
    void setWaker(std::function<void()> waker);

  private:
    void wakeIfStarved(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::string pending_;
    std::size_t sent_ = 0;
    bool ended_ = false;
    bool aborted_ = false;
    bool starved_ = false;
    std::function<void()> waker_;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // How long the transfer may go without a byte moving either way (connecting included)
    // before it fails as timed out. A whole transfer may take longer as long as bytes keep
    // moving, up to a generous cap scaled to the body and to the largest answer allowed.
    double timeoutSeconds = 60;
    // A longer answer fails rather than filling memory.
    std::size_t maxResponseBytes = 16 * 1024 * 1024;
    // The body carries a password or a token: a redirect that would send it to another host
    // (307, 308) is not followed, and its answer is the final one.
    bool bodyIsSecret = false;
    // Sent in place of `body` as it is written, chunked; such a request is never redirected (the
    // body cannot be sent twice) and has no cap on its length, only the idle timeout.
    std::shared_ptr<BodyStream> bodyStream;

    // Sets the header `name` to `value`, in place of the one there or as a new one.
    void setHeader(const std::string& name, std::string value);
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
// the first one's connection. The main thread never waits on the network. Redirects are
// followed only to https, or to plain http on this machine: a body or token never leaves
// encrypted and comes back in the clear.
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

}  // namespace talvo
