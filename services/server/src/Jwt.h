#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace talvo::server {

std::string base64UrlEncode(const std::string& bytes);
std::optional<std::string> base64UrlDecode(const std::string& text);

// HS256 JSON Web Tokens.
std::string signJwt(const nlohmann::json& claims, const std::string& secret);

enum class JwtFailure { malformed = 1, badSignature, expired };

// The claims of a well-formed, correctly signed token that has not expired at `now`
// (Unix seconds); otherwise why not.
struct VerifiedJwt {
    std::optional<nlohmann::json> claims;
    JwtFailure failure = JwtFailure::malformed;
};
VerifiedJwt verifyJwt(const std::string& token, const std::string& secret, long long now);

}  // namespace talvo::server
