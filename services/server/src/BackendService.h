#pragma once

#include <optional>

#include "AuthService.h"
#include "Database.h"
#include "HttpServer.h"

namespace talvo::server {

// The product's backend under /v1: usage events and the caller's data export. Every route takes
// the user from the bearer token, never from the body.
class BackendService {
  public:
    static constexpr std::size_t kEventLimitBytes = 64 * 1024;

    BackendService(Database& database, const AuthService& auth);

    static void migrate(Database& database);

    std::optional<Response> handle(const Request& request);

  private:
    Response events(const Request& request, const Caller& caller);
    Response exportData(const Caller& caller);

    Database& database_;
    const AuthService& auth_;
};

// A backend error: {"error": code, "message": text}.
Response backendError(int status, const std::string& code, const std::string& message);

}  // namespace talvo::server
