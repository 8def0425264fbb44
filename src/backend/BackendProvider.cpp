/*
 * Runs one transcription as a coroutine: it obtains a session, encodes the samples as WAV, posts
 * them and decodes the reply. The published status follows sign-in through two chained observers,
 * and a running request moves it to busy. From then on, each exit with the provider still alive
 * sets it back to ready. The provider can be destroyed during either wait, so a token taken at the
 * start is tested after each one, before members are used again.
 */
#include "backend/BackendProvider.h"

#include <cstdio>

#include "audio/WavEncoder.h"
#include "backend/BackendRequests.h"
#include "backend/SessionSend.h"
#include "runtime/Clock.h"
#include "runtime/Log.h"
#include "runtime/Text.h"

namespace talvo {

namespace {

constexpr Logger kLog("BackendProvider");

std::string seconds3(double seconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", seconds);
    return buffer;
}

// A phase that did not happen prints as a dash, which keeps it apart from one measured at 0ms;
// 12.6 prints as "13ms".
std::string interval(const std::optional<double>& ms) {
    if (!ms) {
        return "—";
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.0fms", *ms);
    return buffer;
}

// Differences between these readings are durations, so a change of the wall clock does not distort
// them.
double monotonicNow() {
    return SystemMonotonicClock().now();
}

}  // namespace

BackendProvider::BackendProvider(MainQueue& queue, SessionSource& sessions,
                                 const ServiceConfiguration& configuration)
    : sessions_(sessions),
      endpoint_(configuration.backendEndpoint("/v1/transcribe")),
      timeoutSeconds_(configuration.transcribeTimeoutSeconds) {
    // The signed-in stream: false until the first auth event says otherwise.
    authStream_ = sessions_.observeAuthState(owner_.bind(
        [this](const AuthStateChange& change) { signedIn_ = change.session.has_value(); }));
    // Second link of the chain: an auth event sets signedIn_, and this observer derives status_
    // from it.
    authObserver_ = signedIn_.observe(owner_.bind([this](const bool& signedIn) {
        status_ =
            signedIn ? ProviderStatus::ready() : ProviderStatus::notReady(kNotSignedInMessage);
    }),
                                      {.queue = &queue});
}

Task<Expected<std::string>> BackendProvider::transcribe(std::vector<float> samples) {
    // Taken before the first wait, because owner_ itself can no longer be read once the provider
    // is gone.
    const auto alive = owner_.token();
    const double t0 = monotonicNow();

    Expected<Session> session = co_await sessions_.currentSession();
    if (alive.expired()) {
        co_return fail(urlerror::kDomain, urlerror::kCancelled, "cancelled");
    }
    // A missing session becomes a 401, which callers can tell from a failed renewal; that error is
    // passed on unchanged below.
    if (!session && isSessionMissing(session.error())) {
        kLog.error("no Supabase session available: %{public}s", session.error().description);
        co_return fail("BackendProvider", 401, "Not signed in");
    }
    if (!session) {
        // Signed in, but the session could not be renewed: the service is out of reach.
        kLog.error("session not renewed: %{public}s", session.error().description);
        co_return Unexpected<Error>{session.error()};
    }
    status_ = ProviderStatus::busy();

    // The samples are taken to be at 16 kHz: one second is 16000 samples, so 32000 bytes of PCM
    // plus the 44-byte header, 32044 in all.
    Expected<std::vector<std::uint8_t>> wav = encodeWAV(samples, 16000);
    if (!wav) {
        status_ = ProviderStatus::ready();
        co_return Unexpected<Error>{wav.error()};
    }
    const double t1 = monotonicNow();

    // The body is a std::string used as a byte container; building it from iterators keeps zero
    // bytes inside the audio.
    HttpRequest request = backendRequest("POST", endpoint_, session->accessToken, "audio/wav",
                                         std::string(wav->begin(), wav->end()), timeoutSeconds_);
    kLog.info("transcribe: POST bytes=%ld wav=%{public}ss", wav->size(), seconds3(t1 - t0));

    const double t2 = monotonicNow();
    // Held for the request: a recycle may replace `session_` meanwhile.
    std::shared_ptr<ConnectionPool> pool = session_;
    HttpResult result =
        co_await sendAsSession(sessions_, *pool, *session, std::move(request), alive);
    // Must precede the code below, which writes status_ and may replace session_.
    if (alive.expired()) {
        co_return fail(urlerror::kDomain, urlerror::kCancelled, "cancelled");
    }
    if (result.metrics) {
        logMetrics(*result.metrics);
    }

    if (!result.response) {
        // Error codes are only meaningful within their domain, so both are compared. Other
        // transport errors keep the current pool.
        if (result.response.error().domain == urlerror::kDomain &&
            result.response.error().code == urlerror::kTimedOut) {
            recycleSession();
        }
        status_ = ProviderStatus::ready();
        co_return Unexpected<Error>{result.response.error()};
    }
    kLog.info("transcribe: response net=%{public}ss", seconds3(monotonicNow() - t2));

    const HttpResponse& response = *result.response;
    // Status 0 marks a reply that was not HTTP; it is reported as -1 and must be caught before the
    // range test, which would report it as "HTTP 0".
    if (response.status == 0) {
        status_ = ProviderStatus::ready();
        co_return fail("BackendProvider", -1, "Non-HTTP response");
    }
    if (response.status < 200 || response.status > 299) {
        const std::string text = excerpt(bodyText(response.body));
        kLog.error("HTTP %ld body=%{public}s", response.status, text);
        status_ = ProviderStatus::ready();
        co_return fail("BackendProvider", response.status,
                       "HTTP " + std::to_string(response.status) + ": " + text);
    }
    status_ = ProviderStatus::ready();
    co_return decodeTextBody(response.body);
}

// An invalidated pool fails all later sends, so a new one has to take its place at once. Transfers
// still running on the old pool end with a cancellation error.
void BackendProvider::recycleSession() {
    session_->invalidateAndCancel();
    session_ = std::make_shared<ConnectionPool>();
    kLog.info("URLSession recycled after timeout — fresh connection pool");
}

void BackendProvider::logMetrics(const TransferMetrics& metrics) {
    kLog.info(
        "transcribe metrics %{public}s %{public}s dns=%{public}s tcp=%{public}s tls=%{public}s "
        "req=%{public}s ttfb=%{public}s total=%{public}s errored=%{bool}d",
        metrics.reusedConnection ? "reused" : "new",
        metrics.protocol.empty() ? std::string("?") : metrics.protocol, interval(metrics.dnsMs),
        interval(metrics.tcpMs), interval(metrics.tlsMs), interval(metrics.requestMs),
        interval(metrics.ttfbMs), interval(metrics.totalMs), metrics.errored);
}

}  // namespace talvo
