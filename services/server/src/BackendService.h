#pragma once

#include <optional>

#include "AuthService.h"
#include "Database.h"
#include "HttpServer.h"
#include "Settings.h"

namespace talvo::server {

// The product's backend under /v1: usage events and the caller's data export. Every route takes
// the user from the bearer token, never from the body.
class BackendService {
  public:
    static constexpr std::size_t kEventLimitBytes = 64 * 1024;

    // The instruction used when a request carries no prompt of its own.
    static constexpr const char* kDefaultInstruction =
        "Carry out the spoken instruction below and reply with only the text to be typed, "
        "without any explanation.";

    BackendService(Database& database, const AuthService& auth, const Settings& settings);

    static void migrate(Database& database);

    std::optional<Response> handle(const Request& request);

  private:
    Response events(const Request& request, const Caller& caller);
    Response exportData(const Caller& caller);
    Response assist(const Request& request);

    Database& database_;
    const AuthService& auth_;
    const Settings& settings_;
};

// A backend error: {"error": code, "message": text}.
Response backendError(int status, const std::string& code, const std::string& message);

}  // namespace talvo::server
