#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Database.h"
#include "HttpServer.h"
#include "Settings.h"

namespace talvo::server {

class RouteTable;

// The caller a valid access token names.
struct Caller {
    std::string userId;
    std::string sessionId;
    nlohmann::json claims;
};

// Accounts under /auth/v1, speaking the hosted auth service's protocol: sign-up with optional
// e-mail confirmation (links go to the outbox folder), password and refresh-token grants with
// rotation and reuse detection, sign-out by scope, resend, and the current user.
class AuthService {
  public:
    AuthService(Database& database, const Settings& settings, std::string jwtSecret,
                std::string publicURL, std::function<long long()> clock = {});

    // Creates the tables this service keeps.
    static void migrate(Database& database);

    // The routes under /auth/v1.
    void addRoutes(RouteTable& routes);

    // The caller of a request with `Authorization: Bearer <access token>`, or none.
    std::optional<Caller> authenticate(const Request& request) const;
    // Why `authenticate` refused: "missing", "expired" or "invalid".
    std::string rejection(const Request& request) const;

    // Seconds since the Unix epoch, from the clock given at construction.
    long long now() const;

  private:
    Response signUp(const Request& request);
    Response token(const Request& request);
    Response passwordGrant(const Request& request, const nlohmann::json& body);
    Response refreshGrant(const Request& request, const nlohmann::json& body);
    Response logout(const Request& request);
    Response resend(const Request& request);
    Response user(const Request& request);
    Response verify(const Request& request);
    Response authorize(const Request& request);
    Response consentPage(const Request& request);
    Response consent(const Request& request);
    Response pkceGrant(const Request& request, const nlohmann::json& body);

    nlohmann::json userJson(const std::string& userId);
    Response sessionResponse(const std::string& userId, const std::string& sessionId,
                             const std::string& refreshToken, const std::string& method);
    std::string issueRefreshToken(const std::string& sessionId,
                                  const std::optional<std::string>& parent);
    std::string startSession(const std::string& userId);
    // A new confirmation token and its mail in the outbox; throws if the mail cannot be written
    // whole. Run inside a transaction, so that a refused mail keeps no token.
    void writeConfirmation(const std::string& userId, const std::string& email,
                           const std::string& redirectTo);

    Database& database_;
    const Settings& settings_;
    std::string jwtSecret_;
    std::string publicURL_;
    std::function<long long()> clock_;
};

// A random (version 4) UUID in lower case, as Postgres writes them.
std::string randomUuid();

// An error in the auth service's shapes: the current one for clients that send
// "X-Supabase-Api-Version", the legacy one otherwise.
Response authError(const Request& request, int status, const std::string& code,
                   const std::string& message);

}  // namespace talvo::server
