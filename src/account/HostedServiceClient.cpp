#include "account/HostedServiceClient.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "runtime/Log.h"
#include "runtime/Text.h"

namespace talvo {

namespace {

constexpr Logger kLog("Auth");

// The project's name in the storage key, as the official clients derive it.
std::string storageKeyFor(const ServiceURL& service) {
    const std::string label = service.host.substr(0, service.host.find_first_of(".:"));
    return "sb-" + (label.empty() ? std::string("local") : label) + "-auth-token";
}

// The configuration was checked when it was loaded; a URL that still fails to parse leaves the
// client pointed at this machine, where nothing answers for it.
ServiceURL serviceURLOf(const ServiceConfiguration& configuration) {
    Expected<ServiceURL> parsed = parseServiceURL(configuration.hostedServiceURL);
    if (!parsed) {
        kLog.error("the account service URL is unusable: %{public}s", parsed.error().description);
        return *parseServiceURL(ServiceConfiguration::kDefaultHostedServiceURL);
    }
    return *parsed;
}

// The machine-readable reason of an error answer, whichever of the service's shapes it has
// (a string "code" in the newer one), empty when it has none.
std::string errorCodeOf(const std::string& body) {
    const Json error = Json::parse(body, nullptr, false);
    if (error.is_object()) {
        for (const char* member : {"error_code", "code", "error"}) {
            if (auto found = error.find(member); found != error.end() && found->is_string()) {
                return found->get<std::string>();
            }
        }
    }
    return {};
}

// Whether a refused refresh means the session is over; any other refusal (a rate limit, a
// conflict of concurrent refreshes, a timeout) leaves it to be refreshed again later.
bool sessionIsGone(long status, const std::string& errorCode) {
    static constexpr std::array<std::string_view, 5> kGone = {
        "refresh_token_not_found", "refresh_token_already_used", "session_expired",
        "session_not_found", "user_banned"};
    return status == 401 || std::find(kGone.begin(), kGone.end(), errorCode) != kGone.end();
}

}  // namespace

std::string serviceErrorMessage(const std::string& body, long status) {
    const Json error = Json::parse(body, nullptr, false);
    if (error.is_object()) {
        for (const char* member : {"msg", "message", "error_description", "error"}) {
            if (auto found = error.find(member); found != error.end() && found->is_string()) {
                return excerpt(found->get<std::string>());
            }
        }
    }
    return "The account service answered with status " + std::to_string(status);
}

HostedServiceClient::HostedServiceClient(MainQueue& queue, const Clock& wallClock,
                                         SecretStore& secrets, WebAuthSession& webAuth,
                                         const ServiceConfiguration& configuration)
    : queue_(queue),
      clock_(wallClock),
      secrets_(secrets),
      webAuth_(webAuth),
      service_(serviceURLOf(configuration)),
      baseURL_(service_.base()),
      apiKey_(configuration.publishableKey),
      storageKey_(storageKeyFor(service_)),
      realtime_(queue, service_, configuration.publishableKey) {
    realtime_.setTokenExpiredHandler(owner_.bind(
        [this](const std::string& token) { spawn(queue_, renewRefusedFeedToken(token)); }));
}

HostedServiceClient::~HostedServiceClient() {
    pool_.invalidateAndCancel();
}

void HostedServiceClient::start() {
    if (std::exchange(started_, true)) {
        return;
    }
    spawn(queue_, restore());
}

Task<> HostedServiceClient::restore() {
    const auto alive = owner_.token();
    const std::uint64_t generation = generation_;
    Task<Expected<std::optional<std::string>>> reading = secrets_.read(storageKey_);
    Expected<std::optional<std::string>> stored = co_await reading;
    if (alive.expired()) {
        co_return;
    }
    if (generation != generation_) {
        // The user signed in or out while it was read: what they did stands.
        kLog.info("stored session read after the session changed; not applied");
    } else if (!stored) {
        kLog.error("stored session unreadable: %{public}s", stored.error().description);
    } else if (stored->has_value()) {
        const Json json = Json::parse(**stored, nullptr, false);
        Expected<StoredSession> session =
            json.is_discarded() ? fail(kClientErrorDomain, 0, "not JSON")
                                : decodeSession(json, SessionExpiry::storedAbsolute, clock_.now());
        if (session) {
            current_ = *session;
            ++generation_;
        } else {
            kLog.error("stored session incomplete, removed");
            persist(std::nullopt);
        }
    }
    if (current_ && expiresSoon(kExpiryMarginSeconds)) {
        // Refreshing also tells observers; the ones that count here are told below.
        Expected<Session> renewed = co_await refreshed();
        if (alive.expired()) {
            co_return;
        }
        if (!renewed) {
            kLog.error("stored session could not be refreshed: %{public}s",
                       renewed.error().description);
        }
    }
    restored_ = true;
    // A kept session's token reaches the feed too: joined without it, the feed hears nothing.
    realtime_.setAccessToken(current_ ? std::optional(current_->session.accessToken)
                                      : std::nullopt);
    for (const auto& observer : std::vector(observers_)) {
        if (!observer->primed) {
            observer->primed = true;
            observer->handler({AuthChangeEvent::initialSession,
                               current_ ? std::optional(current_->session) : std::nullopt});
        }
    }
    for (const auto& waiter : std::exchange(restoreWaiters_, {})) {
        waiter.resume(Done{});
    }
    ticker_ = queue_.scheduleRepeating(kRefreshTickSeconds, owner_.bind([this] { tick(); }));
    tick();
}

Subscription HostedServiceClient::observeAuthState(
    std::function<void(const AuthStateChange&)> handler) {
    auto observer = std::make_shared<Observer>(Observer{std::move(handler)});
    observers_.push_back(observer);
    if (restored_) {
        // The first element describes the session as it stands when it is delivered.
        queue_.post(owner_.bind([this, weak = std::weak_ptr(observer)] {
            auto live = weak.lock();
            if (live && !live->primed) {
                live->primed = true;
                live->handler({AuthChangeEvent::initialSession,
                               current_ ? std::optional(current_->session) : std::nullopt});
            }
        }));
    }
    return Subscription(owner_.bind([this, observer] { std::erase(observers_, observer); }));
}

void HostedServiceClient::emit(AuthChangeEvent event) {
    // The feed gets every new token before anyone else hears of it, as the official client does.
    realtime_.setAccessToken(current_ ? std::optional(current_->session.accessToken)
                                      : std::nullopt);
    const AuthStateChange change{event, current_ ? std::optional(current_->session) : std::nullopt};
    for (const auto& observer : std::vector(observers_)) {
        if (observer->primed) {
            observer->handler(change);
        }
    }
}

bool HostedServiceClient::expiresSoon(double within) const {
    return current_ && current_->expiresAt - clock_.now() < within;
}

void HostedServiceClient::tick() {
    // As the official clients: refresh once fewer than three ticks are left.
    if (!current_ || refreshingGeneration_ == generation_) {
        return;
    }
    const double ticksLeft = std::floor((current_->expiresAt - clock_.now()) / kRefreshTickSeconds);
    if (ticksLeft <= 3) {
        spawn(queue_, refreshInBackground());
    }
}

Task<> HostedServiceClient::refreshInBackground() {
    // The outcome reaches observers through the stream; failures are logged by `refreshed`.
    Expected<Session> outcome = co_await refreshed();
    (void)outcome;
}

Task<Expected<Session>> HostedServiceClient::currentSession() {
    const auto alive = owner_.token();
    if (!restored_) {
        start();
        co_await suspendUntil<Done>(
            [this](Continuation<Done> waiter) { restoreWaiters_.push_back(waiter); });
        if (alive.expired()) {
            co_return fail(kClientErrorDomain, 0, "The account client is gone");
        }
    }
    if (!current_) {
        co_return Unexpected<Error>{sessionMissingError()};
    }
    if (!expiresSoon(kExpiryMarginSeconds)) {
        co_return current_->session;
    }
    const std::uint64_t generation = generation_;
    Expected<Session> renewed = co_await refreshed();
    if (renewed || alive.expired()) {
        co_return renewed;
    }
    if (generation != generation_) {
        // Another session now, perhaps another account's: the request was made for the old one.
        co_return fail(urlerror::kDomain, urlerror::kCancelled,
                       "The session changed while the request waited for it");
    }
    if (!current_) {
        co_return Unexpected<Error>{sessionMissingError()};  // the service ended the session
    }
    if (current_->expiresAt > clock_.now()) {
        // The service is out of reach, but the token it gave still works until it expires.
        co_return current_->session;
    }
    // Out of reach and expired: this request fails as if the network had, and the session is
    // kept for when the service is back.
    co_return Unexpected<Error>{renewed.error()};
}

Task<Expected<Session>> HostedServiceClient::sessionAfterRejection(Session refused) {
    const auto alive = owner_.token();
    if (!current_) {
        co_return Unexpected<Error>{sessionMissingError()};
    }
    if (current_->session.userId != refused.userId) {
        co_return fail(urlerror::kDomain, urlerror::kCancelled,
                       "The session changed while the request was answered");
    }
    if (current_->session.accessToken != refused.accessToken) {
        co_return current_->session;  // renewed since the refused request left
    }
    // The service's clock says the token is over, whatever this machine's says.
    kLog.notice("the service refused the access token; refreshing it");
    const std::uint64_t generation = generation_;
    Expected<Session> renewed = co_await refreshed();
    if (alive.expired()) {
        co_return fail(kClientErrorDomain, 0, "The account client is gone");
    }
    if (!current_) {
        co_return Unexpected<Error>{sessionMissingError()};  // the service ended it
    }
    if (generation != generation_) {
        co_return fail(urlerror::kDomain, urlerror::kCancelled,
                       "The session changed while the request waited for it");
    }
    if (renewed) {
        renewedAfterRefusal_ = std::pair(renewed->accessToken, queue_.now());
    }
    co_return renewed;
}

Task<> HostedServiceClient::renewRefusedFeedToken(std::string token) {
    if (!current_ || current_->session.accessToken != token) {
        co_return;  // already replaced; the feed gets the new one
    }
    if (renewedAfterRefusal_ && renewedAfterRefusal_->first == token &&
        queue_.now() - renewedAfterRefusal_->second < kFreshTokenSeconds) {
        // Issued moments ago, it cannot have run out on the service's clock: the service closed
        // the channel for the token before, having not yet heard of this one.
        kLog.info("the change feed refused a token just replaced; not refreshed again");
        co_return;
    }
    Expected<Session> renewed = co_await sessionAfterRejection(current_->session);
    (void)renewed;  // a new token reaches the feed through `emit`; failures are logged
}

Task<Expected<Session>> HostedServiceClient::refreshed() {
    const auto alive = owner_.token();
    const std::uint64_t generation = generation_;
    if (refreshingGeneration_ == generation) {
        // One refresh at a time: a rotated token must not be spent twice.
        Expected<Session> shared = co_await suspendUntil<Expected<Session>>(
            [this, generation](Continuation<Expected<Session>> waiter) {
                refreshWaiters_.emplace_back(generation, waiter);
            });
        co_return shared;
    }
    if (!current_) {
        co_return Unexpected<Error>{sessionMissingError()};
    }
    refreshingGeneration_ = generation;
    const std::string refreshToken = current_->refreshToken;
    // Bodies are built before the await: GCC 12 mishandles braced temporaries inside one.
    Json body = {{"refresh_token", refreshToken}};
    std::string refusal;
    Expected<Json> answer = co_await call("POST", "/auth/v1/token?grant_type=refresh_token",
                                          std::move(body), std::nullopt, &refusal);
    if (alive.expired()) {
        co_return fail(kClientErrorDomain, 0, "The account client is gone");
    }
    if (refreshingGeneration_ == generation) {
        refreshingGeneration_.reset();
    }
    Expected<Session> outcome = fail(kClientErrorDomain, 0, "");
    if (generation != generation_) {
        // The user signed out or another account signed in meanwhile: the answer belongs to a
        // session that is no longer this device's.
        kLog.info("a refresh answered after its session ended; dropped");
        outcome = fail(urlerror::kDomain, urlerror::kCancelled,
                       "The session changed while it was being refreshed");
    } else if (answer) {
        Expected<StoredSession> session =
            decodeSession(*answer, SessionExpiry::relativeToNow, clock_.now());
        if (session) {
            adopt(*session, AuthChangeEvent::tokenRefreshed);
            outcome = session->session;
        } else {
            outcome = Unexpected<Error>{session.error()};
        }
    } else {
        outcome = Unexpected<Error>{answer.error()};
        const bool retryable = answer.error().domain != kApiErrorDomain ||
                               !sessionIsGone(answer.error().code, refusal);
        if (retryable) {
            kLog.error("token refresh failed, will retry: %{public}s", answer.error().description);
        } else {
            // The service says this session is over.
            kLog.error("token refresh refused, signing out: %{public}s",
                       answer.error().description);
            forget();
            emit(AuthChangeEvent::signedOut);
        }
    }
    std::vector<Continuation<Expected<Session>>> waiting;
    std::erase_if(refreshWaiters_, [&](const auto& entry) {
        if (entry.first != generation) {
            return false;
        }
        waiting.push_back(entry.second);
        return true;
    });
    for (const auto& waiter : waiting) {
        waiter.resume(outcome);
    }
    co_return outcome;
}

HttpRequest HostedServiceClient::serviceRequest(std::string method, const std::string& path,
                                                const std::optional<std::string>& accessToken,
                                                std::string body) const {
    HttpRequest request;
    request.method = std::move(method);
    request.url = baseURL_ + path;
    request.headers = {{"apikey", apiKey_},
                       {"Authorization", "Bearer " + accessToken.value_or(apiKey_)},
                       {"X-Client-Info", "talvo-cpp/1.0"}};
    if (!body.empty()) {
        request.headers.emplace_back("Content-Type", "application/json;charset=UTF-8");
    }
    request.body = std::move(body);
    request.timeoutSeconds = kRequestTimeoutSeconds;
    return request;
}

Task<Expected<Json>> HostedServiceClient::call(std::string method, std::string path, Json body,
                                               std::optional<std::string> accessToken,
                                               std::string* errorCode) {
    HttpRequest request =
        serviceRequest(std::move(method), path, accessToken, body.is_null() ? "" : body.dump());
    request.headers.emplace_back("X-Supabase-Api-Version", "2024-01-01");
    // Passwords, refresh tokens and sign-in codes: never resent to another host.
    request.bodyIsSecret = !request.body.empty();
    HttpResult result = co_await pool_.send(std::move(request));
    if (!result.response) {
        co_return Unexpected<Error>{result.response.error()};
    }
    const HttpResponse& response = *result.response;
    if (response.status < 200 || response.status > 299) {
        if (errorCode != nullptr) {
            *errorCode = errorCodeOf(response.body);
        }
        co_return fail(kApiErrorDomain, response.status,
                       serviceErrorMessage(response.body, response.status));
    }
    if (response.body.empty()) {
        co_return Json::object();
    }
    Json json = Json::parse(response.body, nullptr, false);
    if (!json.is_object()) {
        // Every answer of the auth API is an object; anything else is read as nothing.
        co_return fail(kClientErrorDomain, 0, "The account service's answer is not a JSON object");
    }
    co_return json;
}

void HostedServiceClient::adopt(const StoredSession& stored, AuthChangeEvent event) {
    current_ = stored;
    // The same shape the official clients keep, so a stored session reads back as a response.
    Json saved = {{"access_token", stored.session.accessToken},
                  {"token_type", "bearer"},
                  {"expires_in", std::max(0.0, std::round(stored.expiresAt - clock_.now()))},
                  {"expires_at", stored.expiresAt},
                  {"refresh_token", stored.refreshToken},
                  {"user", {{"id", stored.session.userId.lowercaseString()}}}};
    if (stored.session.email) {
        saved["user"]["email"] = *stored.session.email;
    }
    persist(saved.dump());
    emit(event);
}

void HostedServiceClient::forget() {
    current_.reset();
    ++generation_;
    persist(std::nullopt);
}

void HostedServiceClient::persist(std::optional<std::string> value) {
    saving_->unsaved = std::move(value);
    if (!std::exchange(saving_->running, true)) {
        spawn(queue_, save(secrets_, storageKey_, saving_));
    }
}

Task<> HostedServiceClient::save(SecretStore& secrets, std::string key,
                                 std::shared_ptr<Saving> saving) {
    // Only the newest value counts, written in order. The loop does not need the client: a
    // sign-out just before quitting still reaches the store.
    while (saving->unsaved) {
        const std::optional<std::string> value = std::move(*saving->unsaved);
        saving->unsaved.reset();
        if (value) {
            Expected<Done> written = co_await secrets.write(key, *value);
            if (!written) {
                kLog.error("session not stored: %{public}s", written.error().description);
            }
        } else {
            Expected<Done> erased = co_await secrets.erase(key);
            if (!erased) {
                kLog.error("stored session not removed: %{public}s", erased.error().description);
            }
        }
    }
    saving->running = false;
}

}  // namespace talvo
