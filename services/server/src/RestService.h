#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "AuthService.h"
#include "Database.h"
#include "HttpServer.h"
#include "Tables.h"

namespace talvo::server {

// One committed change of a row, for the change feed.
struct RowChange {
    std::string type;          // "INSERT", "UPDATE" or "DELETE"
    nlohmann::json record;     // the row after the change (none for DELETE)
    nlohmann::json oldRecord;  // the primary key before the change (none for INSERT)
    std::string ownerId;       // the row's user_id
    nlohmann::json row;        // the whole row (before a DELETE), for matching filters
    std::string table;         // the table it is in
};

// The user tables ("commands", "vocabulary") under /rest/v1, speaking PostgREST's protocol, with
// row-level security emulated: every read, write and delete is limited to the caller's own rows,
// whatever the query says. Table and column names come only from fixed lists; values reach
// SQLite only as bound parameters.
class RestService {
  public:
    using ChangeListener = std::function<void(const RowChange&)>;

    RestService(Database& database, const AuthService& auth);

    static void migrate(Database& database);

    // The routes under /rest/v1.
    void addRoutes(RouteTable& routes);
    void onChange(ChangeListener listener) { listener_ = std::move(listener); }

  private:
    Response handle(const Request& request);
    Response select(const Request& request, const Table& table,
                    const std::optional<Caller>& caller);
    Response insert(const Request& request, const Table& table,
                    const std::optional<Caller>& caller);
    Response update(const Request& request, const Table& table,
                    const std::optional<Caller>& caller);
    Response remove(const Request& request, const Table& table,
                    const std::optional<Caller>& caller);
    // A new value for "updated_at": this moment, later than any given before.
    std::string stamp();

    Database& database_;
    const AuthService& auth_;
    ChangeListener listener_;
    long long lastStamp_ = 0;  // microseconds since the epoch
};

// A PostgREST error body: exactly code, details, hint and message.
Response restError(int status, const std::string& code, const std::string& message,
                   const nlohmann::json& details = nullptr, const nlohmann::json& hint = nullptr);

}  // namespace talvo::server
