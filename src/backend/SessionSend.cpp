/*
 * Sends a request through the pool and, on a 401, once more with a renewed token while the caller
 * is alive; the second answer is returned whatever its status.
 */
#include "backend/SessionSend.h"

namespace talvo {

Task<HttpResult> sendAsSession(SessionSource& sessions, ConnectionPool& pool, Session session,
                               HttpRequest request, std::weak_ptr<const int> alive) {
    // The first send takes the request by move, so the copy for the retry is made before it.
    HttpRequest again = request;
    HttpResult result = co_await pool.send(std::move(request));
    if (alive.expired() || !result.response || result.response->status != 401) {
        co_return result;
    }
    Expected<Session> renewed = co_await sessions.sessionAfterRejection(std::move(session));
    if (alive.expired() || (!renewed && isSessionMissing(renewed.error()))) {
        co_return result;
    }
    if (!renewed) {
        co_return HttpResult{Unexpected<Error>{renewed.error()}, result.metrics};
    }
    again.setHeader("Authorization", "Bearer " + renewed->accessToken);
    HttpResult retried = co_await pool.send(std::move(again));
    co_return retried;
}

}  // namespace talvo
