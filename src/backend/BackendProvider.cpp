/*
 * Turns recordings into text over HTTP in two ways: `transcribe` uploads a finished WAV file,
 * while a `Stream` sends raw PCM as it is captured and waits for the answer in `finish`. When the
 * stream brings no usable text, `streamAnswer` says so and `finish` hands the full samples to
 * `transcribe`. Both paths share the provider's connection pool, its status and its words to
 * favour. Everything suspends on the network, so a token of `owner_` is checked after a wait
 * before the provider is touched again.
 */
#include "backend/BackendProvider.h"

#include <cstdio>

#include "account/Pkce.h"
#include "audio/WavEncoder.h"
#include "backend/BackendRequests.h"
#include "backend/SessionSend.h"
#include "runtime/Clock.h"
#include "runtime/Log.h"
#include "runtime/Text.h"

namespace talvo {

namespace {

constexpr Logger kLog("BackendProvider");

// Three decimals give millisecond resolution: 0.0421 becomes "0.042". The log formats add the unit
// themselves.
std::string seconds3(double seconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", seconds);
    return buffer;
}

// An absent phase prints a dash, which keeps "did not happen" apart from a phase that rounded to
// "0ms"; 12.6 prints as "13ms".
std::string interval(const std::optional<double>& ms) {
    if (!ms) {
        return "—";
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.0fms", *ms);
    return buffer;
}

double monotonicNow() {
    return SystemMonotonicClock().now();
}

}  // namespace

// Sign-in reaches the status in two steps: auth events set `signedIn_`, and its observer, run on
// the main queue, turns that into ready or not ready.
BackendProvider::BackendProvider(MainQueue& queue, SessionSource& sessions,
                                 const ServiceConfiguration& configuration)
    : sessions_(sessions),
      queue_(queue),
      endpoint_(configuration.backendEndpoint("/v1/transcribe")),
      streamEndpoint_(configuration.backendEndpoint("/v1/transcribe/stream")),
      timeoutSeconds_(configuration.transcribeTimeoutSeconds) {
    // The signed-in stream: false until the first auth event says otherwise.
    authStream_ = sessions_.observeAuthState(owner_.bind(
        [this](const AuthStateChange& change) { signedIn_ = change.session.has_value(); }));
    authObserver_ = signedIn_.observe(owner_.bind([this](const bool& signedIn) {
        status_ =
            signedIn ? ProviderStatus::ready() : ProviderStatus::notReady(kNotSignedInMessage);
    }),
                                      {.queue = &queue});
}

Task<Expected<std::string>> BackendProvider::transcribe(std::vector<float> samples) {
    // Taken before the first wait: the provider can be destroyed during any `co_await`, and this
    // token is how the coroutine finds out before it reads a member.
    const auto alive = owner_.token();
    const double t0 = monotonicNow();

    Expected<Session> session = co_await sessions_.currentSession();
    if (alive.expired()) {
        co_return fail(urlerror::kDomain, urlerror::kCancelled, "cancelled");
    }
    // Only a missing session becomes a 401. Other failures keep their own error, so callers can
    // tell signed out from unreachable.
    if (!session && isSessionMissing(session.error())) {
        kLog.error("no Supabase session available: %{public}s", session.error().description);
        co_return fail("BackendProvider", 401, "Not signed in");
    }
    if (!session) {
        // Signed in, but the session could not be renewed: the service is out of reach.
        kLog.error("session not renewed: %{public}s", session.error().description);
        co_return Unexpected<Error>{session.error()};
    }
    // Set only once a session is in hand, so the returns above leave the status as it was. From
    // here on, each return with the provider still alive must set it back to ready, or it would
    // stay busy.
    status_ = ProviderStatus::busy();

    // One second of sound is 16000 samples of two bytes each, so with the 44-byte header the
    // upload is 32044 bytes.
    Expected<std::vector<std::uint8_t>> wav = encodeWAV(samples, 16000);
    if (!wav) {
        status_ = ProviderStatus::ready();
        co_return Unexpected<Error>{wav.error()};
    }
    // The time logged as `wav` counts from entry, so it includes the wait for the session as well
    // as the encoding.
    const double t1 = monotonicNow();

    HttpRequest request =
        backendRequest("POST", withHint(endpoint_), session->accessToken, "audio/wav",
                       std::string(wav->begin(), wav->end()), timeoutSeconds_);
    kLog.info("transcribe: POST bytes=%ld wav=%{public}ss", wav->size(), seconds3(t1 - t0));

    const double t2 = monotonicNow();
    // Held for the request: a recycle may replace `session_` meanwhile.
    std::shared_ptr<ConnectionPool> pool = session_;
    // A 401 can lead to a renewal and a second send inside this one wait, so the `net` time logged
    // below may cover two requests.
    HttpResult result =
        co_await sendAsSession(sessions_, *pool, *session, std::move(request), alive);
    if (alive.expired()) {
        co_return fail(urlerror::kDomain, urlerror::kCancelled, "cancelled");
    }
    if (result.metrics) {
        logMetrics(*result.metrics);
    }

    // A timeout also replaces the pool, so the next recording does not start on the connections
    // that stalled. Other transport errors keep it.
    if (!result.response) {
        if (result.response.error().domain == urlerror::kDomain &&
            result.response.error().code == urlerror::kTimedOut) {
            recycleSession();
        }
        status_ = ProviderStatus::ready();
        co_return Unexpected<Error>{result.response.error()};
    }
    kLog.info("transcribe: response net=%{public}ss", seconds3(monotonicNow() - t2));

    const HttpResponse& response = *result.response;
    // Tested before the range check, because 0 is also below 200 and would otherwise be reported
    // as "HTTP 0" instead of code -1.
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

// The recording sent while it is made. The request starts once the session is known; what was
// captured before then waits in the body. Its answer is awaited at `finish`, which falls back to
// the whole recording once when the stream failed.
class BackendProvider::Stream final : public TranscriptionStream {
  public:
    // The request's coroutine gets `state_` by shared pointer, so it can finish its work after
    // this object is gone.
    explicit Stream(BackendProvider& provider)
        : provider_(provider), alive_(provider.owner_.token()) {
        sending_ = spawn(provider.queue_, send(state_, provider, alive_));
    }
    ~Stream() override {
        // Both `finish` and `cancel` set `finished`, so only a stream dropped before either of
        // them is cancelled here.
        if (!state_->finished) {
            cancel();
        }
    }

    void append(std::span<const float> samples) override {
        std::string bytes;
        appendPCM16(samples, bytes);
        state_->body->write(bytes);
        // Counted in samples, not bytes, because `finish` uses it as an index into the whole
        // recording.
        state_->appended += samples.size();
    }

    Task<Expected<std::string>> finish(std::vector<float> samples) override {
        std::shared_ptr<State> state = state_;
        state->finished = true;
        // Sends the tail that was never appended. With 30000 of 32000 samples appended, the last
        // 2000 go out as 4000 bytes. This relies on the appended samples being the exact beginning
        // of `samples`. The body may be ended only after this.
        if (state->appended < samples.size()) {
            append(std::span<const float>(samples).subspan(state->appended));
        }
        state->body->end();
        const auto alive = alive_;
        BackendProvider& provider = provider_;
        const TaskHandle sending = sending_;
        provider.status_ = ProviderStatus::busy();
        // Named, not a temporary in the co_await: GCC 12 destroys such a temporary twice.
        auto answering = suspendUntil<std::optional<HttpResult>>(
            [state, sending](Continuation<std::optional<HttpResult>> answer) {
                // The request may be over before the recording is, for instance when the server
                // refuses it early; its result is then waiting in `state`. Otherwise the
                // continuation is parked there for `send` to resume.
                if (state->done) {
                    answer.resume(state->result);
                    return;
                }
                state->answer = answer;
                // A cancel aborts the stream, whose end then resumes this.
                answer.onCancel([sending](const auto&) { sending.cancel(); });
            });
        std::optional<HttpResult> result = co_await answering;
        if (alive.expired()) {
            co_return fail(urlerror::kDomain, urlerror::kCancelled, "cancelled");
        }
        provider.status_ = ProviderStatus::ready();
        // Checked before the result is read: an aborted transfer looks like a failed stream, and a
        // cancelled dictation would then be uploaded whole.
        if (co_await currentTaskCancelled()) {
            co_return fail(urlerror::kDomain, urlerror::kCancelled, "cancelled");
        }
        std::optional<Expected<std::string>> text = provider.streamAnswer(result);
        if (text) {
            streamed_ = true;
            co_return std::move(*text);
        }
        // The recording is still whole here: sent once more, as it would have been.
        Task<Expected<std::string>> whole = provider.transcribe(std::move(samples));
        co_return co_await whole;
    }

    void cancel() override {
        // Each step covers another phase: the flag stops a `send` still waiting for its session,
        // the task's cancel aborts a running transfer, and the abort below closes the body.
        state_->finished = true;
        state_->cancelled = true;
        sending_.cancel();
        // Not `end`: the pool may be sending now, and an ended body would reach the server whole.
        state_->body->abort();
    }

    bool streamed() const override { return streamed_; }

  private:
    struct State {
        std::shared_ptr<BodyStream> body = std::make_shared<BodyStream>();
        std::size_t appended = 0;
        bool finished = false;
        // Kept apart from `finished`, because a short recording can end before the session arrives
        // and must still be sent.
        bool cancelled = false;
        // The request's end: its result, none when it never started (no session).
        bool done = false;
        std::optional<HttpResult> result;
        std::optional<Continuation<std::optional<HttpResult>>> answer;
    };

    static Task<> send(std::shared_ptr<State> state, BackendProvider& provider,
                       std::weak_ptr<const int> alive) {
        // Stores the outcome first, for a `finish` that comes later, then wakes one already
        // waiting. The continuation is taken out before it is resumed, so it cannot be resumed
        // twice.
        const auto end = [&state](std::optional<HttpResult> result) {
            state->done = true;
            state->result = std::move(result);
            if (state->answer) {
                std::exchange(state->answer, std::nullopt)->resume(state->result);
            }
        };
        Expected<Session> session = co_await provider.sessions_.currentSession();
        // `alive` is tested first, since everything below reads the provider.
        if (alive.expired() || state->cancelled || !session) {
            end(std::nullopt);
            co_return;
        }
        HttpRequest request =
            backendRequest("POST", provider.withHint(provider.streamEndpoint_),
                           session->accessToken, kStreamContentType, {}, provider.timeoutSeconds_);
        request.bodyStream = state->body;
        kLog.info("transcribe: streaming the recording as it is made");
        std::shared_ptr<ConnectionPool> pool = provider.session_;
        // Sent without renewal on a 401. Such an answer counts as a failed stream, and the whole
        // recording then goes through `transcribe`, which can renew the session.
        HttpResult result = co_await pool->send(std::move(request));
        // Ended whatever became of the provider: a finish waiting on it must go on.
        if (result.metrics) {
            logMetrics(*result.metrics);
        }
        end(std::move(result));
    }

    BackendProvider& provider_;
    std::weak_ptr<const int> alive_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    TaskHandle sending_;
    bool streamed_ = false;
};

// The request starts with the construction, before any sample is appended.
std::unique_ptr<TranscriptionStream> BackendProvider::beginStream() {
    if (streamRefused_) {
        return nullptr;
    }
    return std::make_unique<Stream>(*this);
}

// Sorts the outcome into text or "send it whole". An error never comes back inside the `Expected`:
// whatever fails here gives none, and the caller sees only the error of the second attempt.
std::optional<Expected<std::string>> BackendProvider::streamAnswer(
    const std::optional<HttpResult>& result) {
    if (!result) {
        kLog.notice("transcribe stream: no session to stream with; the recording goes whole");
        return std::nullopt;
    }
    if (!result->response) {
        // The pool is replaced before returning, so the whole upload that follows already runs on
        // the new one.
        if (result->response.error().domain == urlerror::kDomain &&
            result->response.error().code == urlerror::kTimedOut) {
            recycleSession();
        }
        kLog.error("transcribe stream failed: %{public}s; the recording goes whole",
                   result->response.error().description);
        return std::nullopt;
    }
    const HttpResponse& response = *result->response;
    // Only these three statuses turn streaming off for the provider's lifetime. A 401 or 500 costs
    // this recording its stream, but the next one tries again.
    if (response.status == 404 || response.status == 405 || response.status == 501) {
        streamRefused_ = true;
        kLog.notice(
            "the server offers no streaming transcription (HTTP %ld); recordings go "
            "whole from now on",
            response.status);
        return std::nullopt;
    }
    if (response.status < 200 || response.status > 299) {
        kLog.error("transcribe stream: HTTP %ld body=%{public}s; the recording goes whole",
                   response.status, excerpt(bodyText(response.body)));
        return std::nullopt;
    }
    Expected<std::string> text = decodeTextBody(response.body);
    if (!text) {
        kLog.error("transcribe stream: the answer could not be read; the recording goes whole");
        return std::nullopt;
    }
    kLog.info("transcribe stream: answered");
    return text;
}

// Transfers still running on the old pool fail as cancelled. Coroutines holding it keep the object
// alive, but their later sends fail at once.
void BackendProvider::recycleSession() {
    session_->invalidateAndCancel();
    session_ = std::make_shared<ConnectionPool>();
    kLog.info("URLSession recycled after timeout — fresh connection pool");
}

// The hint is asked for at each call, so a fallback may carry newer words than its stream did.
// `endpoint` must have no query of its own, since "?" is added here.
std::string BackendProvider::withHint(const std::string& endpoint) const {
    const std::string hint = hint_ ? hint_() : std::string();
    return hint.empty() ? endpoint : endpoint + "?prompt=" + urlEscaped(hint);
}

// Static, so `send` can log its metrics even after the provider has gone.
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
