#include "account/HostedDataClient.h"

#include "runtime/Json.h"

namespace talvo {

namespace {

// Whether a data API answer refuses the token as expired: a 401 whose code or message says so
// (older versions of the service use another code for the same case).
bool tokenExpired(const HttpResponse& response) {
    if (response.status != 401) {
        return false;
    }
    const Json error = Json::parse(response.body, nullptr, false);
    const auto text = [&](const char* member) {
        const auto found = error.is_object() ? error.find(member) : error.end();
        return found != error.end() && found->is_string() ? found->get<std::string>() : "";
    };
    return text("code") == "PGRST303" || text("message").find("expired") != std::string::npos;
}

}  // namespace

Task<Expected<HttpResponse>> HostedDataClient::send(
    std::string method, std::string pathAndQuery, std::string body,
    std::vector<std::pair<std::string, std::string>> headers) {
    const auto alive = owner_.token();
    Expected<Session> session = co_await service_.currentSession();
    if (alive.expired() || !session) {
        co_return Unexpected<Error>{
            session ? Error{HostedServiceClient::kClientErrorDomain, 0, "cancelled"}
                    : session.error()};
    }
    const bool reading = method == "GET" || method == "HEAD";
    HttpRequest request = service_.serviceRequest(std::move(method), "/rest/v1" + pathAndQuery,
                                                  session->accessToken, std::move(body));
    request.headers.emplace_back(reading ? "Accept-Profile" : "Content-Profile", "public");
    for (auto& header : headers) {
        request.headers.push_back(std::move(header));
    }
    HttpRequest again = request;
    HttpResult result = co_await service_.connections().send(std::move(request));
    if (alive.expired()) {
        co_return fail(HostedServiceClient::kClientErrorDomain, 0, "cancelled");
    }
    if (result.response && tokenExpired(*result.response)) {
        // Expired by the service's clock: one refresh and one more try, as the official
        // clients do; a refresh that fails for good signs out on its own.
        Expected<Session> renewed = co_await service_.sessionAfterRejection(*session);
        if (alive.expired()) {
            co_return fail(HostedServiceClient::kClientErrorDomain, 0, "cancelled");
        }
        if (!renewed) {
            co_return Unexpected<Error>{renewed.error()};
        }
        again.setHeader("Authorization", "Bearer " + renewed->accessToken);
        result = co_await service_.connections().send(std::move(again));
        if (alive.expired()) {
            co_return fail(HostedServiceClient::kClientErrorDomain, 0, "cancelled");
        }
    }
    if (!result.response) {
        co_return Unexpected<Error>{result.response.error()};
    }
    if (result.response->status < 200 || result.response->status > 299) {
        co_return fail(kErrorDomain, result.response->status,
                       serviceErrorMessage(result.response->body, result.response->status));
    }
    co_return std::move(*result.response);
}

}  // namespace talvo
