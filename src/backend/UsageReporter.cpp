/*
 * Lays an event over cached installation facts and posts the result with the current session's
 * token. report() merges and serializes before it returns, so the spawned send() owns plain bytes
 * and needs nothing more from the caller. send() then asks for a session, makes the connection
 * pool on first need and leaves a refused token to sendAsSession. Without a session or an answer
 * the event is dropped, not queued.
 */
#include "backend/UsageReporter.h"

#include "backend/BackendRequests.h"
#include "backend/SessionSend.h"
#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("UsageReporter");

}  // namespace

UsageReporter::UsageReporter(MainQueue& queue, SessionSource& sessions, AppInfo& appInfo,
                             const ServiceConfiguration& configuration)
    : queue_(queue),
      sessions_(sessions),
      appInfo_(appInfo),
      endpoint_(configuration.backendEndpoint("/v1/events")),
      timeoutSeconds_(configuration.eventsTimeoutSeconds) {}

const Json& UsageReporter::baseEnvelope() {
    if (!envelope_) {
        Json envelope = Json::object();
        // Version and build are left out when the app has none, while bundle id and language fall
        // back to "unknown".
        if (auto version = appInfo_.infoString("CFBundleShortVersionString")) {
            envelope["app_version"] = *version;
        }
        if (auto build = appInfo_.infoString("CFBundleVersion")) {
            envelope["app_build"] = *build;
        }
        envelope["app_bundle_id"] = appInfo_.bundleIdentifier().value_or("unknown");
        envelope["platform"] = appInfo_.platformName();
        envelope["os_version"] = appInfo_.osVersion();
        envelope["locale"] = appInfo_.localeIdentifier();
        envelope["language"] = appInfo_.languageCode().value_or("unknown");
        envelope["timezone"] = appInfo_.timeZoneIdentifier();
        envelope_ = std::move(envelope);
    }
    return *envelope_;
}

void UsageReporter::report(Json event) {
    Json body = baseEnvelope();
    if (event.is_object()) {
        for (auto& [key, value] : event.items()) {
            // The event wins over the envelope: a "platform" of its own replaces the
            // installation's. Only this copy changes, not the cached envelope.
            body[key] = value;
        }
    }
    std::string bytes;
    try {
        // dump() throws on text that is not valid UTF-8; such an event ends here without the
        // caller noticing.
        bytes = body.dump();
    } catch (const Json::exception&) {
        kLog.error("could not serialize event");
        return;
    }
    spawn(queue_, send(std::move(bytes)));
}

Task<> UsageReporter::send(std::string bytes) {
    // Taken before the first await: once it has expired, no member may be touched.
    const auto alive = owner_.token();
    Expected<Session> session = co_await sessions_.currentSession();
    if (alive.expired()) {
        co_return;
    }
    if (!session) {
        kLog.debug("no session, telemetry dropped: %{public}s", session.error().description);
        co_return;
    }
    if (!pool_) {
        pool_ = std::make_unique<ConnectionPool>();
    }
    HttpResult result = co_await sendAsSession(
        sessions_, *pool_, *session,
        backendRequest("POST", endpoint_, session->accessToken, "application/json",
                       std::move(bytes), timeoutSeconds_),
        alive);
    if (!result.response) {
        kLog.debug("report dropped: %{public}s", result.response.error().description);
    }
}

}  // namespace talvo
