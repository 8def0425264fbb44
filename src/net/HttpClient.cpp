// Transfers over libcurl: the shared connection pool and its worker thread, request building,
// timeouts and cancellation. One file on purpose: they share the multi handle and its thread.
#include "net/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "net/ServiceURL.h"
#include "runtime/Text.h"

namespace talvo {

namespace {

Error urlError(long code, std::string description) {
    return Error{urlerror::kDomain, code, std::move(description)};
}

// Groups curl's codes into the few errors callers tell apart. CURLE_ABORTED_BY_CALLBACK arrives in
// two ways: from curl when `readBody` reports an aborted stream, and from `run`, which passes it
// to `finish` for a cancelled transfer.
Error errorForCurl(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return urlError(urlerror::kTimedOut, "The request timed out.");
        case CURLE_COULDNT_RESOLVE_HOST:
            return urlError(urlerror::kCannotFindHost,
                            "A server with the specified hostname could not be found.");
        case CURLE_COULDNT_CONNECT:
            return urlError(urlerror::kCannotConnectToHost, "Could not connect to the server.");
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            return urlError(urlerror::kNetworkConnectionLost, "The network connection was lost.");
        case CURLE_ABORTED_BY_CALLBACK:
            return urlError(urlerror::kCancelled, "cancelled");
        default:
            return urlError(urlerror::kUnknown, curl_easy_strerror(code));
    }
}

// Milliseconds between two of curl's microsecond marks: 12000 to 30500 gives 18.5. An end mark of
// zero means the phase was never reached, and one before the start cannot be measured; both give
// none and not a misleading 0.
std::optional<double> phase(curl_off_t fromMicros, curl_off_t toMicros) {
    if (toMicros <= 0 || toMicros < fromMicros) {
        return std::nullopt;
    }
    return static_cast<double>(toMicros - fromMicros) / 1000.0;
}

std::string protocolName(long version) {
    switch (version) {
        case CURL_HTTP_VERSION_1_0:
            return "http/1.0";
        case CURL_HTTP_VERSION_1_1:
            return "http/1.1";
        case CURL_HTTP_VERSION_2_0:
            return "h2";
        case CURL_HTTP_VERSION_3:
            return "h3";
        // Also the case of a transfer that failed before any HTTP version was settled.
        default:
            return "";
    }
}

// Where a redirect may lead: https anywhere, plain http only to this machine. The target is
// taken apart by curl's own parser, the same that will connect to it.
bool redirectAllowed(const std::string& url) {
    CURLU* parsed = curl_url();
    bool allowed = false;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            const std::string hostName(host);
            // curl returns an IPv6 host in its brackets; "[::1]" becomes "::1" for the loopback
            // check.
            const std::string bare = hostName.size() > 2 && hostName.front() == '['
                                         ? hostName.substr(1, hostName.size() - 2)
                                         : hostName;
            if (std::string(scheme) == "https") {
                allowed = true;
            } else if (std::string(scheme) == "http") {
                ServiceURL target;
                target.host = bare;
                allowed = target.loopback();
            }
        }
        // Both are freed on every path: either may still be null when curl refused the part, which
        // `curl_free` accepts.
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(parsed);
    return allowed;
}

// The host as curl's parser reads it, or an empty string when the address cannot be parsed.
// `followRedirect` compares two of these to tell whether a redirect leaves the host.
std::string hostOf(const std::string& url) {
    CURLU* parsed = curl_url();
    std::string result;
    char* host = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        result = host;
    }
    curl_free(host);
    curl_url_cleanup(parsed);
    return result;
}

bool caseInsensitiveEqual(const std::string& a, const std::string& b) {
    // The size check comes first because `std::equal` reads as many characters from `b` as `a`
    // has. The casts matter too: `std::tolower` is undefined for negative values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

void initialiseCurlOnce() {
    // Several pools may be built, on different threads, but curl's global setup must run once and
    // before any handle exists.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// One leg of a request with all that curl needs while it runs. curl holds raw pointers to this
// object, its header list and its body, so it lives behind a unique_ptr and must outlast the
// handle's time in the multi handle. A redirect makes a new Transfer that takes over the id, the
// request and `done`.
struct Transfer {
    std::uint64_t id = 0;
    HttpRequest request;
    std::function<void(HttpResult)> done;  // called on the pool's thread
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string responseBody;
    // When the transfer began, and the moment the last request byte was handed over, in the
    // same microseconds-since-start that curl's own timings use.
    std::chrono::steady_clock::time_point begunAt;
    // Zero means not yet recorded; `readBody` sets it for streamed bodies, `progress` for the
    // others.
    curl_off_t requestEndMicros = 0;
    // Bytes moved so far either way, and when that last changed: the idle timeout runs from it.
    curl_off_t bytesMoved = 0;
    std::chrono::steady_clock::time_point lastActivity;
    // Set by `run` just before it calls `finish`, which then reports a cancellation and follows no
    // redirect.
    bool cancelled = false;
    // This flag and the next hold reasons that curl's result code does not tell, so `finish` looks
    // at them before the code.
    bool tooLarge = false;
    bool insecureRedirect = false;
    int redirects = 0;

    ~Transfer() {
        if (headers != nullptr) {
            curl_slist_free_all(headers);
        }
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
        }
    }
};

// The shared state behind the pool. Callers on any thread leave work in the queues and wake the
// worker; the worker alone starts, drives and finishes transfers. It is held by shared_ptr so that
// wakers and cancel handlers can keep a weak pointer and do nothing once the pool is gone.
struct ConnectionPool::Impl : std::enable_shared_from_this<ConnectionPool::Impl> {
    // Guards the three queues, `invalidated` and `nextId`. The curl handles and `active` need no
    // lock, because the worker alone uses them while it runs.
    std::mutex mutex;
    std::deque<std::unique_ptr<Transfer>> incoming;
    std::vector<std::uint64_t> cancelRequests;
    // Streamed bodies with new bytes for a transfer that paused waiting for them.
    std::vector<std::uint64_t> resumeRequests;
    bool invalidated = false;
    std::uint64_t nextId = 1;

    // Other threads may pass it to `curl_multi_wakeup` and to nothing else, the one multi call
    // that curl allows from any thread.
    CURLM* multi = nullptr;
    std::map<CURL*, std::unique_ptr<Transfer>> active;
    std::thread worker;
    // The certificate authorities to trust instead of the system's, when the environment names a
    // file of them (as OpenSSL, and so the change feed's WebSocket, reads it): a company's own.
    std::string authoritiesFile;

    Impl() {
        if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr) {
            authoritiesFile = file;
        }
        initialiseCurlOnce();
        multi = curl_multi_init();
        // Started last, since `run` uses `multi` and `authoritiesFile` without a lock.
        worker = std::thread([this] { run(); });
    }

    ~Impl() {
        // The worker must have ended before the multi handle it uses is freed.
        invalidate();
        curl_multi_cleanup(multi);
    }

    // Any thread. False when the pool no longer takes transfers.
    bool enqueue(std::unique_ptr<Transfer> transfer) {
        {
            std::lock_guard lock(mutex);
            if (invalidated) {
                return false;
            }
            incoming.push_back(std::move(transfer));
        }
        curl_multi_wakeup(multi);
        return true;
    }

    // Any thread: the transfer's body has bytes again.
    void resume(std::uint64_t id) {
        {
            std::lock_guard lock(mutex);
            resumeRequests.push_back(id);
        }
        curl_multi_wakeup(multi);
    }

    // Leaves the id for the worker, since a curl handle must not be touched from another thread
    // while it is being driven. An id that has already finished matches nothing and is dropped.
    void cancel(std::uint64_t id) {
        {
            std::lock_guard lock(mutex);
            cancelRequests.push_back(id);
        }
        curl_multi_wakeup(multi);
    }

    // Stops the pool: the first call blocks until the worker has answered the waiting and running
    // transfers as cancelled. It joins the worker, so it must not be called on the worker's own
    // thread.
    void invalidate() {
        {
            std::lock_guard lock(mutex);
            if (invalidated) {
                return;
            }
            invalidated = true;
        }
        // The lock is released by now: the worker needs it to see the flag, and joining while
        // holding it would deadlock.
        curl_multi_wakeup(multi);
        if (worker.joinable()) {
            worker.join();
        }
    }

    static std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* user) {
        auto* transfer = static_cast<Transfer*>(user);
        // Checked before the bytes are stored, so the body never grows past the limit. With a
        // limit of 100 and 60 bytes held, 40 more are accepted and 41 end the transfer.
        if (transfer->responseBody.size() + size * count > transfer->request.maxResponseBytes) {
            transfer->tooLarge = true;
            return 0;  // curl ends the transfer with a write error
        }
        transfer->responseBody.append(data, size * count);
        return size * count;
    }

    // Hands curl the next bytes of a streamed body, pausing the transfer while none is there.
    static std::size_t readBody(char* into, std::size_t size, std::size_t count, void* user) {
        auto* transfer = static_cast<Transfer*>(user);
        const BodyStream::Read read = transfer->request.bodyStream->read(into, size * count);
        if (read.aborted) {
            // curl then ends the transfer with CURLE_ABORTED_BY_CALLBACK, which callers see as a
            // cancellation.
            return CURL_READFUNC_ABORT;
        }
        if (read.bytes > 0) {
            return read.bytes;
        }
        if (!read.ended) {
            // The stream has marked itself starved, so its next write, end or abort calls the
            // waker, which leads to `resume` and a new call here.
            return CURL_READFUNC_PAUSE;
        }
        if (transfer->requestEndMicros == 0) {
            transfer->requestEndMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::chrono::steady_clock::now() - transfer->begunAt)
                                             .count();
        }
        // Zero bytes tell curl that the body is complete, so zero must not be returned while more
        // may come.
        return 0;
    }

    // Notes when bytes last moved, and when the whole request body has been handed over: the
    // end of the request phase.
    static int progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t uploadTotal,
                        curl_off_t uploaded) {
        auto* transfer = static_cast<Transfer*>(user);
        long headerBytes = 0;
        curl_easy_getinfo(transfer->easy, CURLINFO_HEADER_SIZE, &headerBytes);
        // Header bytes count as well, so an answer whose headers are still arriving is not idle.
        const curl_off_t moved = downloaded + uploaded + headerBytes;
        // curl also calls this when nothing moved; without the comparison those calls would keep
        // pushing the idle timeout back.
        if (moved != transfer->bytesMoved) {
            transfer->bytesMoved = moved;
            transfer->lastActivity = std::chrono::steady_clock::now();
        }
        if (transfer->requestEndMicros == 0 && uploaded >= uploadTotal &&
            !transfer->request.bodyStream) {
            curl_off_t pretransfer = 0;
            curl_easy_getinfo(transfer->easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
            // Before the connection is ready both upload counts can be 0, which would pass the
            // test above; waiting for the pretransfer mark keeps the end of the request from being
            // noted too early.
            if (pretransfer > 0) {
                transfer->requestEndMicros =
                    std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - transfer->begunAt)
                        .count();
            }
        }
        return 0;
    }

    // Sets up a curl handle for one leg and adds it to the multi handle. It runs on the worker,
    // for new requests from `run` and for redirects from `followRedirect`. The network work itself
    // starts with a later `curl_multi_perform`.
    void begin(std::unique_ptr<Transfer> transfer) {
        CURL* easy = curl_easy_init();
        transfer->easy = easy;
        transfer->begunAt = std::chrono::steady_clock::now();
        // Idle time counts from the start, so a transfer that never moves a byte times out too.
        transfer->lastActivity = transfer->begunAt;
        const HttpRequest& request = transfer->request;
        curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
        // Keeps curl from using signals for its timeouts, which is unsafe in a program with
        // several threads.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        // Redirects are followed here rather than by curl, which cannot refuse plain http to
        // another machine while allowing it to this one.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        if (!authoritiesFile.empty()) {
            curl_easy_setopt(easy, CURLOPT_CAINFO, authoritiesFile.c_str());
        }
        // The timeout is an idle interval, watched by the pool's loop (curl's own low-speed
        // check samples once a wall-clock second and fails answers that keep coming).
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(request.timeoutSeconds * 1000.0));
        // A safety net only: four idle intervals, plus the body at a crawling 4 KiB/s and the
        // largest answer allowed at 64 KiB/s, so that a large download on a slow link finishes.
        // A streamed body lasts as long as its writer: only the idle timeout ends it.
        const double capSeconds = 4 * request.timeoutSeconds +
                                  static_cast<double>(request.body.size()) / 4096.0 +
                                  static_cast<double>(request.maxResponseBytes) / 65536.0;
        // Zero means no overall limit to curl.
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                         request.bodyStream ? 0L : static_cast<long>(capSeconds * 1000.0));
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::collectBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Impl::progress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get());
        if (request.method == "GET") {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else if (request.bodyStream) {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            // Given after CURLOPT_POST, which selects the upload through the read callback; this
            // replaces just the method's name in the request line.
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
            curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Impl::readBody);
            curl_easy_setopt(easy, CURLOPT_READDATA, transfer.get());
            transfer->headers = curl_slist_append(transfer->headers, "Transfer-Encoding: chunked");
            // Weak, because the caller may keep the stream, and with it this waker, longer than
            // the pool lives.
            std::weak_ptr<Impl> pool = weak_from_this();
            request.bodyStream->setWaker([pool, id = transfer->id] {
                if (auto live = pool.lock()) {
                    live->resume(id);
                }
            });
        } else {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
            // curl does not copy the body here: it reads from the request inside the Transfer,
            // which must stay unchanged until the transfer ends.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size()));
        }
        for (const auto& [name, value] : request.headers) {
            transfer->headers = curl_slist_append(transfer->headers, (name + ": " + value).c_str());
        }
        // Bodies are sent at once: waiting for "100 Continue" would only add a round trip.
        transfer->headers = curl_slist_append(transfer->headers, "Expect:");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
        curl_multi_add_handle(multi, easy);
        // Moves the pointer, not the Transfer, so the addresses given to curl above stay valid.
        active.emplace(easy, std::move(transfer));
    }

    // Reads curl's timings for one leg; they are gone once its handle is cleaned up. After
    // redirects they describe the last leg alone, since each leg has a handle of its own.
    static TransferMetrics metricsOf(const Transfer& transfer, bool errored) {
        CURL* easy = transfer.easy;
        long connects = 0;
        long version = 0;
        curl_off_t lookup = 0, connect = 0, tls = 0, pretransfer = 0, firstByte = 0, total = 0;
        curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
        curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
        curl_easy_getinfo(easy, CURLINFO_NAMELOOKUP_TIME_T, &lookup);
        curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connect);
        curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &tls);
        curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        curl_easy_getinfo(easy, CURLINFO_STARTTRANSFER_TIME_T, &firstByte);
        curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &total);

        TransferMetrics metrics;
        // A transfer that failed before it had any connection made none, but reused none either.
        metrics.reusedConnection = connects == 0 && pretransfer > 0;
        metrics.protocol = protocolName(version);
        // A reused connection had no lookup and no connect of its own, so these stay empty. On a
        // new one, marks of 12000 and 30500 microseconds give 12 ms for the lookup and 18.5 ms for
        // the connect.
        if (!metrics.reusedConnection) {
            metrics.dnsMs = phase(0, lookup);
            metrics.tcpMs = phase(lookup, connect);
        }
        metrics.tlsMs = tls > 0 ? phase(connect, tls) : std::nullopt;
        // Stays empty when the request was never fully sent, because the end mark is then still
        // zero.
        metrics.requestMs = phase(pretransfer, transfer.requestEndMicros);
        metrics.ttfbMs = firstByte > 0 ? phase(pretransfer, firstByte) : std::nullopt;
        metrics.totalMs = phase(0, total);
        metrics.errored = errored;
        return metrics;
    }

    // Every started transfer ends here, whether curl completed it, it was idle for too long, it
    // was cancelled or the pool stops. Its handle must be in `active`. Either a redirect takes the
    // request over, or `done` is called once with the result.
    void finish(CURL* easy, CURLcode code) {
        auto node = active.extract(easy);
        // Must happen before the Transfer is destroyed at the end of this function, since that
        // cleans up the handle.
        curl_multi_remove_handle(multi, easy);
        std::unique_ptr<Transfer> transfer = std::move(node.mapped());
        const bool failed = code != CURLE_OK || transfer->cancelled;
        // Tested for `failed` first, so a cancelled transfer or a stopping pool cannot start
        // another leg.
        if (!failed && followRedirect(*transfer)) {
            return;
        }
        // To curl these transfers succeeded, so the metrics have to be told that they count as
        // errors.
        const bool refused = transfer->insecureRedirect || transfer->redirects > kMaxRedirects;
        HttpResult result{HttpResponse{}, metricsOf(*transfer, failed || refused)};
        // The order picks the reason that is reported: a cancellation wins over the rest, and the
        // size limit has to come before the curl code, which would only say that writing failed.
        if (transfer->cancelled) {
            result.response = Unexpected<Error>{urlError(urlerror::kCancelled, "cancelled")};
        } else if (transfer->tooLarge) {
            result.response = Unexpected<Error>{
                urlError(urlerror::kDataLengthExceedsMaximum,
                         "The answer is larger than " +
                             std::to_string(transfer->request.maxResponseBytes) + " bytes.")};
        } else if (transfer->insecureRedirect) {
            result.response = Unexpected<Error>{
                urlError(urlerror::kInsecureRedirect,
                         "The server redirected to a plain http address; not followed.")};
        } else if (transfer->redirects > kMaxRedirects) {
            result.response =
                Unexpected<Error>{urlError(urlerror::kHTTPTooManyRedirects, "Too many redirects.")};
        } else if (code != CURLE_OK) {
            result.response = Unexpected<Error>{errorForCurl(code)};
        } else {
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            // A status such as 404 or 500 is a response here, not an error; judging it is left to
            // the caller.
            result.response = HttpResponse{status, std::move(transfer->responseBody)};
        }
        // Runs on the worker, so a slow callback holds up the pool's other transfers.
        transfer->done(std::move(result));
    }

    // Ten redirects are followed; the eleventh raises the count to 11 and ends the request with an
    // error.
    static constexpr int kMaxRedirects = 10;
    static constexpr long kIdleCheckMs = 100;

    // Ends the transfers that moved no byte either way for their whole timeout.
    void finishIdleTransfers() {
        const auto now = std::chrono::steady_clock::now();
        // Collected first, because `finish` takes entries out of `active` and would break the loop
        // over it.
        std::vector<CURL*> idle;
        for (const auto& [easy, transfer] : active) {
            const std::chrono::duration<double> quiet = now - transfer->lastActivity;
            if (quiet.count() >= transfer->request.timeoutSeconds) {
                idle.push_back(easy);
            }
        }
        for (CURL* easy : idle) {
            finish(easy, CURLE_OPERATION_TIMEDOUT);
        }
    }

    // Starts the next leg of a redirected transfer, as the platform's client would: 303, and a
    // POST answered with 301 or 302, continue as GET without a body; 307 and 308 keep both. The
    // Authorization header does not travel to another host, nor does a secret body. False when
    // the answer is final.
    bool followRedirect(Transfer& transfer) {
        long status = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        curl_easy_getinfo(transfer.easy, CURLINFO_REDIRECT_URL, &location);
        const bool redirect =
            status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        // A streamed body has been consumed while it was sent and cannot be sent again, so its
        // redirect is returned to the caller as the answer.
        if (!redirect || location == nullptr || transfer.request.bodyStream) {
            return false;
        }
        // Copied because curl owns the string behind `location`.
        const std::string target = location;
        if (!redirectAllowed(target)) {
            transfer.insecureRedirect = true;
            return false;
        }
        if (++transfer.redirects > kMaxRedirects) {
            return false;
        }
        // True for a GET or PUT answered with 302 and for any method with 307; false for a POST
        // answered with 302 and for any 303.
        const bool keepsBody =
            status == 307 || status == 308 ||
            ((status == 301 || status == 302) && transfer.request.method != "POST");
        if (keepsBody && transfer.request.bodyIsSecret &&
            !caseInsensitiveEqual(hostOf(target), hostOf(transfer.request.url))) {
            // The caller receives the redirect answer itself, with its status, and not an error.
            return false;
        }
        auto next = std::make_unique<Transfer>();
        // The same id lets a later cancel still find the request on its new leg.
        next->id = transfer.id;
        // No `return false` may follow this point: `finish` still needs the request and `done`
        // when the answer is final.
        next->request = std::move(transfer.request);
        next->done = std::move(transfer.done);
        next->redirects = transfer.redirects;
        if (status == 303 || ((status == 301 || status == 302) && next->request.method == "POST")) {
            next->request.method = "GET";
            next->request.body.clear();
            std::erase_if(next->request.headers,
                          [](const auto& header) { return header.first == "Content-Type"; });
        }
        // Compared while `next` still holds the old address; it is replaced only afterwards.
        if (!caseInsensitiveEqual(hostOf(target), hostOf(next->request.url))) {
            std::erase_if(next->request.headers,
                          [](const auto& header) { return header.first == "Authorization"; });
        }
        next->request.url = target;
        begin(std::move(next));
        return true;
    }

    // For transfers that never got a curl handle, so there are no timings to report.
    static void failUnstarted(Transfer& transfer) {
        transfer.done(HttpResult{Unexpected<Error>{urlError(urlerror::kCancelled, "cancelled")},
                                 std::nullopt});
    }

    // The worker's loop. Each round takes the queued work, starts, cancels and resumes transfers,
    // lets curl move bytes, finishes what ended or went idle, and sleeps until there is something
    // to do.
    void run() {
        for (;;) {
            std::deque<std::unique_ptr<Transfer>> starting;
            std::vector<std::uint64_t> cancelling;
            std::vector<std::uint64_t> resuming;
            bool stopping = false;
            {
                std::lock_guard lock(mutex);
                // Swapping empties the queues in one short lock, so callers never wait for network
                // work or for a `done` callback.
                starting.swap(incoming);
                cancelling.swap(cancelRequests);
                resuming.swap(resumeRequests);
                stopping = invalidated;
            }
            // Comes before anything is started, so a stopping pool opens no new connection.
            if (stopping) {
                for (auto& transfer : starting) {
                    failUnstarted(*transfer);
                }
                std::vector<CURL*> handles;
                for (auto& [easy, transfer] : active) {
                    transfer->cancelled = true;
                    handles.push_back(easy);
                }
                // A second loop for the same reason as in `finishIdleTransfers`: finishing changes
                // `active`.
                for (CURL* easy : handles) {
                    finish(easy, CURLE_ABORTED_BY_CALLBACK);
                }
                return;
            }
            for (auto& transfer : starting) {
                // A request cancelled before the worker picked it up is answered without touching
                // the network.
                if (std::find(cancelling.begin(), cancelling.end(), transfer->id) !=
                    cancelling.end()) {
                    failUnstarted(*transfer);
                } else {
                    begin(std::move(transfer));
                }
            }
            for (std::uint64_t id : cancelling) {
                for (auto& [easy, transfer] : active) {
                    if (transfer->id == id) {
                        transfer->cancelled = true;
                        finish(easy, CURLE_ABORTED_BY_CALLBACK);
                        // Must leave the loop at once: `finish` has just removed the entry it
                        // stands on.
                        break;
                    }
                }
            }
            for (std::uint64_t id : resuming) {
                for (auto& [easy, transfer] : active) {
                    if (transfer->id == id) {
                        // curl may call `readBody` again from inside this call, which is one more
                        // reason to make it on the worker.
                        curl_easy_pause(easy, CURLPAUSE_CONT);
                        break;
                    }
                }
            }
            int running = 0;
            curl_multi_perform(multi, &running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    // The message is read before the call; it is no longer valid once `finish` has
                    // removed the handle.
                    finish(message->easy_handle, message->data.result);
                }
            }
            // After the finished ones are handled, so a transfer that has just completed is not
            // reported as timed out.
            finishIdleTransfers();
            // Idle, the thread sleeps until woken for new work; busy, it wakes at least often
            // enough to see an idle timeout within a tenth of a second.
            long timeoutMs = -1;
            curl_multi_timeout(multi, &timeoutMs);
            // With transfers active, a curl timer of 40 ms waits 40, one of 250 waits 100, and
            // none (-1) waits 100.
            const int waitMs = active.empty() ? 60'000
                               : timeoutMs < 0
                                   ? kIdleCheckMs
                                   : static_cast<int>(std::min(timeoutMs, kIdleCheckMs));
            // A wakeup sent since the last poll makes this one return at once, so work queued
            // during the round is not left waiting.
            curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
        }
    }
};

ConnectionPool::ConnectionPool() : impl_(std::make_shared<Impl>()) {}

// Stops the worker here rather than leaving it to the destructor of Impl, since a waker or cancel
// handler may briefly hold another reference.
ConnectionPool::~ConnectionPool() {
    impl_->invalidate();
}

void ConnectionPool::invalidateAndCancel() {
    impl_->invalidate();
}

// Turns a request into an awaitable result: a Transfer is queued whose `done` resumes the waiting
// continuation. A pool that is gone or stopped answers at once with a cancellation and no metrics.
ContinuationAwaiter<HttpResult> ConnectionPool::send(HttpRequest request) {
    std::weak_ptr<Impl> weakImpl = impl_;
    // Held through a pointer because the lambda's own captures are const; this way the request can
    // be moved out of it and not copied.
    auto shared = std::make_shared<HttpRequest>(std::move(request));
    return suspendUntil<HttpResult>([weakImpl, shared](Continuation<HttpResult> continuation) {
        const auto cancelled = [] {
            return HttpResult{Unexpected<Error>{urlError(urlerror::kCancelled, "cancelled")},
                              std::nullopt};
        };
        auto impl = weakImpl.lock();
        if (!impl) {
            continuation.resume(cancelled());
            return;
        }
        auto transfer = std::make_unique<Transfer>();
        transfer->request = std::move(*shared);
        transfer->done = [continuation](HttpResult result) {
            continuation.resume(std::move(result));
        };
        {
            // Sends may come from several threads, so the counter is advanced under the lock.
            std::lock_guard lock(impl->mutex);
            transfer->id = impl->nextId++;
        }
        // Kept aside because the transfer is given away in the next step.
        const std::uint64_t id = transfer->id;
        // A refused transfer is destroyed without its `done` being called, so the continuation has
        // to be resumed here.
        if (!impl->enqueue(std::move(transfer))) {
            continuation.resume(cancelled());
            return;
        }
        // Registered after queueing, so a cancel cannot reach the worker before the transfer it
        // names.
        continuation.onCancel([weakImpl, id](const Continuation<HttpResult>&) {
            if (auto live = weakImpl.lock()) {
                live->cancel(id);
            }
        });
    });
}

void BodyStream::write(std::string_view bytes) {
    std::unique_lock lock(mutex_);
    if (ended_ || bytes.empty()) {
        return;
    }
    pending_.append(bytes);
    wakeIfStarved(lock);
}

void BodyStream::end() {
    std::unique_lock lock(mutex_);
    if (ended_) {
        return;
    }
    ended_ = true;
    wakeIfStarved(lock);
}

// Works after `end` as well. Unsent bytes are dropped, and a paused transfer is woken so that its
// next read sees the abort.
void BodyStream::abort() {
    std::unique_lock lock(mutex_);
    aborted_ = true;
    ended_ = true;
    pending_.clear();
    sent_ = 0;
    wakeIfStarved(lock);
}

// Calls the waker only if a read found nothing since the last wake. Clearing the flag gives one
// wake for each pause; bytes written while curl is still reading need none.
void BodyStream::wakeIfStarved(std::unique_lock<std::mutex>& lock) {
    if (!std::exchange(starved_, false) || !waker_) {
        return;
    }
    const std::function<void()> waker = waker_;
    // The waker runs without the lock, since it takes the pool's mutex and leads to a new `read`
    // on the worker. The copy made above stays valid even if `setWaker` replaces the original
    // meanwhile.
    lock.unlock();
    waker();
}

// Called on the pool's thread through `readBody`. Pending bytes go out before the end is reported,
// so ending a stream loses nothing already written.
BodyStream::Read BodyStream::read(char* into, std::size_t size) {
    std::lock_guard lock(mutex_);
    if (aborted_) {
        return {0, true, true};
    }
    if (sent_ < pending_.size()) {
        // `sent_` marks how far `pending_` has been read, which saves shifting the string each
        // time. With 10 bytes pending and room for 4, three reads give 4, 4 and 2, and the last
        // one resets both.
        const std::size_t count = std::min(size, pending_.size() - sent_);
        std::memcpy(into, pending_.data() + sent_, count);
        sent_ += count;
        if (sent_ == pending_.size()) {
            pending_.clear();
            sent_ = 0;
        }
        return {count, false};
    }
    if (ended_) {
        return {0, true};
    }
    // Set under the same lock that writers take, so bytes arriving right after this read are sure
    // to trigger the waker.
    starved_ = true;
    return {};
}

void BodyStream::setWaker(std::function<void()> waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
}

// Replaces a present value in place, so setting the same name twice sends one header, at its first
// position.
void HttpRequest::setHeader(const std::string& name, std::string value) {
    for (auto& [present, presentValue] : headers) {
        if (present == name) {
            presentValue = std::move(value);
            return;
        }
    }
    headers.emplace_back(name, std::move(value));
}

// Gives a body in a form that can be shown as text: bytes that are not valid UTF-8 are replaced as
// a whole by a placeholder.
std::string bodyText(const std::string& body) {
    return isValidUTF8(body) ? body : "<binary>";
}

}  // namespace talvo
