#include "BackendService.h"

#include <ctime>

namespace talvo::server {

using nlohmann::json;

namespace {

std::string rfc3339(long long seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

}  // namespace

Response backendError(int status, const std::string& code, const std::string& message) {
    return Response{status, "application/json", json{{"error", code}, {"message", message}}.dump()};
}

BackendService::BackendService(Database& database, const AuthService& auth)
    : database_(database), auth_(auth) {}

void BackendService::migrate(Database& database) {
    database.execute(R"(
        CREATE TABLE IF NOT EXISTS events (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            user_id TEXT NOT NULL,
            received_at INTEGER NOT NULL,
            event TEXT NOT NULL);
        CREATE INDEX IF NOT EXISTS events_owner ON events(user_id, id);
    )");
}

std::optional<Response> BackendService::handle(const Request& request) {
    const bool events = request.path == "/v1/events";
    const bool exporting = request.path == "/v1/me/export";
    if (!events && !exporting) {
        return std::nullopt;
    }
    const auto caller = auth_.authenticate(request);
    if (!caller) {
        const std::string why = auth_.rejection(request);
        return backendError(401, "unauthorized",
                            why == "missing"   ? "A bearer token is required"
                            : why == "expired" ? "The access token has expired"
                                               : "The access token is not valid");
    }
    if (events && request.method == "POST") {
        return this->events(request, *caller);
    }
    if (exporting && request.method == "GET") {
        return exportData(*caller);
    }
    return backendError(405, "method_not_allowed", "Method not allowed");
}

Response BackendService::events(const Request& request, const Caller& caller) {
    if (request.body.size() > kEventLimitBytes) {
        return backendError(413, "too_large", "An event may be at most 64 KiB");
    }
    if (request.header("content-type").rfind("application/json", 0) != 0) {
        return backendError(415, "unsupported_media_type", "Events are sent as application/json");
    }
    const json event = json::parse(request.body, nullptr, false);
    if (event.is_discarded() || !event.is_object()) {
        return backendError(400, "bad_request", "An event is one JSON object");
    }
    database_.query("INSERT INTO events (user_id, received_at, event) VALUES (?, ?, ?)",
                    {caller.userId, static_cast<std::int64_t>(auth_.now()), event.dump()});
    return Response{202, "application/json", "{}"};
}

Response BackendService::exportData(const Caller& caller) {
    const auto accounts =
        database_.query("SELECT id, email, created_at FROM users WHERE id = ?", {caller.userId});
    if (accounts.empty()) {
        return backendError(401, "unauthorized", "The account no longer exists");
    }
    json document = {{"generated_at", rfc3339(auth_.now())},
                     {"account",
                      {{"id", *text(accounts[0][0])},
                       {"email", *text(accounts[0][1])},
                       {"created_at", rfc3339(*integer(accounts[0][2]))}}},
                     {"commands", json::array()},
                     {"events", json::array()}};
    for (const SqlRow& row : database_.query(
             "SELECT id, user_id, name, prompt, letter, sort_order FROM commands WHERE user_id = ? "
             "ORDER BY sort_order IS NULL, sort_order",
             {caller.userId})) {
        document["commands"].push_back(
            {{"id", *text(row[0])},
             {"user_id", *text(row[1])},
             {"name", *text(row[2])},
             {"prompt", *text(row[3])},
             {"letter", *text(row[4])},
             {"sort_order", integer(row[5]) ? json(*integer(row[5])) : json(nullptr)}});
    }
    for (const SqlRow& row :
         database_.query("SELECT received_at, event FROM events WHERE user_id = ? ORDER BY id",
                         {caller.userId})) {
        document["events"].push_back(
            {{"received_at", rfc3339(*integer(row[0]))}, {"event", json::parse(*text(row[1]))}});
    }
    return Response{200, "application/json", document.dump()};
}

}  // namespace talvo::server
