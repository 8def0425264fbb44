/*
 * Decides at start-up whether a local server has to be started, and asks the user's service
 * manager to do it. The configured URLs are first reduced to the origins the unit would serve;
 * with none, no connection is made. Otherwise a probe, an installed check and a start request
 * follow in that order, each awaited and each able to end the task. Failures are only logged, so
 * the caller gets no result.
 */
#include "app/LocalServerStart.h"

#include <algorithm>

#include "net/ServiceURL.h"
#include "runtime/Log.h"

namespace talvo {
namespace {

constexpr Logger kLog("LocalServer");
// Long enough for a loaded machine to accept a loopback connection, short enough that a
// start-up never waits on it noticeably.
constexpr double kProbeTimeoutSeconds = 2;

// Bridges the callback interface to co_await: the awaiting task resumes when the callback delivers
// its answer. The unit name is copied into the lambda, while `services` is held by reference and
// must outlive the wait.
ContinuationAwaiter<bool> installed(UserServices& services, const std::string& unit) {
    return suspendUntil<bool>([&services, unit](Continuation<bool> continuation) {
        services.isInstalled(unit, [continuation](bool known) { continuation.resume(known); });
    });
}

ContinuationAwaiter<Expected<Done>> started(UserServices& services, const std::string& unit) {
    return suspendUntil<Expected<Done>>(
        [&services, unit](Continuation<Expected<Done>> continuation) {
            services.start(unit, [continuation](Expected<Done> outcome) {
                continuation.resume(std::move(outcome));
            });
        });
}

}  // namespace

std::vector<std::string> servicesOfLocalServer(const ServiceConfiguration& configuration,
                                               const LocalServerUnit& unit) {
    std::vector<std::string> origins;
    for (const std::string& url : {configuration.backendURL, configuration.hostedServiceURL}) {
        Expected<ServiceURL> parsed = parseServiceURL(url);
        // An https URL, a remote host or another port rules a URL out, as does one that fails to
        // parse; the port is compared as text.
        if (!parsed || parsed->secure() || !parsed->loopback() || parsed->port != unit.port) {
            continue;
        }
        parsed->path.clear();
        const std::string origin = parsed->base();
        if (std::find(origins.begin(), origins.end(), origin) == origins.end()) {
            origins.push_back(origin);
        }
    }
    return origins;
}

// The configuration and unit are taken by value because the coroutine keeps using them after its
// first suspension, when a caller's temporaries would be gone.
Task<> startLocalServerIfNeeded(UserServices& services, ServiceConfiguration configuration,
                                LocalServerUnit unit) {
    const std::vector<std::string> origins = servicesOfLocalServer(configuration, unit);
    if (origins.empty()) {
        co_return;
    }
    ConnectionPool pool;
    for (const std::string& origin : origins) {
        HttpRequest probe{.url = origin + "/", .timeoutSeconds = kProbeTimeoutSeconds};
        const HttpResult answer = co_await pool.send(std::move(probe));
        // Any HTTP response counts, whatever its status: a 404 still proves that something is
        // serving the port.
        if (answer.response) {
            co_return;  // it answers: nothing to start
        }
        // Only a refused connection leads on to a start; a timeout, for example, is logged and
        // ends the task here.
        if (answer.response.error().code != urlerror::kCannotConnectToHost) {
            kLog.error("the local server at %{public}s did not answer: %{public}s", origin,
                       answer.response.error().description);
            co_return;
        }
        if (!co_await installed(services, unit.name)) {
            kLog.info(
                "nothing listens at %{public}s, and the user's service manager has no "
                "%{public}s to start",
                origin, unit.name);
            co_return;
        }
        kLog.notice(
            "nothing listens at %{public}s; starting %{public}s through the user's service "
            "manager",
            origin, unit.name);
        const Expected<Done> outcome = co_await started(services, unit.name);
        if (outcome) {
            kLog.notice("the user's service manager started %{public}s", unit.name);
        } else {
            kLog.error("the user's service manager could not start %{public}s: %{public}s",
                       unit.name, outcome.error().description);
        }
        co_return;  // one unit serves every origin
    }
}

}  // namespace talvo
