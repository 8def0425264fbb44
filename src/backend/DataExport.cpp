/*
 * Fetches the export in one coroutine: it asks for a session, sends an authorized GET over the
 * client's own pool and hands the body on unparsed. A failure at each stage becomes the matching
 * kind of DataExportError, so callers need not know the underlying error types. The client may be
 * destroyed during either wait, so its token is tested after both.
 */
#include "backend/DataExport.h"

#include "backend/BackendRequests.h"
#include "backend/SessionSend.h"
#include "runtime/Log.h"
#include "runtime/Text.h"

namespace talvo {

namespace {

constexpr Logger kLog("DataExport");

Unexpected<DataExportError> failWith(DataExportError error) {
    return Unexpected<DataExportError>{std::move(error)};
}

}  // namespace

// The log gets its own form of the endpoint, so endpoint_ itself is used only for the request.
DataExportClient::DataExportClient(SessionSource& sessions,
                                   const ServiceConfiguration& configuration)
    : sessions_(sessions),
      endpoint_(configuration.backendEndpoint("/v1/me/export")),
      endpointForLog_(configuration.backendEndpointForLog("/v1/me/export")),
      timeoutSeconds_(configuration.exportTimeoutSeconds) {}

Task<Expected<std::string, DataExportError>> DataExportClient::fetch() {
    const auto alive = owner_.token();
    Task<Expected<Session>> asking = sessions_.currentSession();
    Expected<Session> session = co_await asking;
    // With the token expired, sessions_, pool_ and the other members are gone; the outcome is
    // reported as a cancelled transfer.
    if (alive.expired()) {
        co_return failWith(DataExportError::transport("cancelled"));
    }
    if (!session) {
        kLog.error("no session: %{public}s", session.error().description);
        co_return failWith(DataExportError::session(session.error().description));
    }

    // A GET without a body: the token is the only header the request needs.
    HttpRequest request =
        backendRequest("GET", endpoint_, session->accessToken, "", "", timeoutSeconds_);
    // Has to be set before the request is moved into the send. The limit is 512 × 1024 × 1024 =
    // 536870912 bytes.
    request.maxResponseBytes = kMaxExportBytes;
    kLog.info("export: GET %{public}s", endpointForLog_);
    Task<HttpResult> sending = sendAsSession(sessions_, pool_, *session, std::move(request), alive);
    HttpResult result = co_await sending;
    if (alive.expired()) {
        co_return failWith(DataExportError::transport("cancelled"));
    }
    if (!result.response) {
        kLog.error("export failed: %{public}s", result.response.error().description);
        co_return failWith(DataExportError::transport(result.response.error().description));
    }
    HttpResponse& response = *result.response;
    if (response.status == 0) {
        kLog.error("export failed: not an HTTP response");
        co_return failWith(DataExportError::notHttp());
    }
    // Only 200 carries the document; a 204 has nothing to save and a 201 is not this endpoint's.
    if (response.status != 200) {
        // The body excerpt goes to the log only; the returned error carries just the status.
        kLog.error("export HTTP %ld body=%{public}s", response.status,
                   excerpt(bodyText(response.body)));
        co_return failWith(DataExportError::http(response.status));
    }
    kLog.info("export: %ld bytes", response.body.size());
    // Moved, not copied, because the body can be hundreds of megabytes; this is why response is a
    // non-const reference.
    co_return std::move(response.body);
}

}  // namespace talvo
