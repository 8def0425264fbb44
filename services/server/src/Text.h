#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace talvo::server {

std::string lowercase(std::string text);
std::string uppercase(std::string text);
// Without the white space (ASCII) at either end.
std::string trimmed(std::string_view text);

// An error answer's body. Errors quote what the request said, which need not be UTF-8: such
// bytes become U+FFFD rather than turning a client's mistake into a failed answer.
std::string errorBody(const nlohmann::json& error);

// Whether `text` is well-formed UTF-8.
bool isValidUtf8(const std::string& text);

// RFC 3339 date-time in UTC to the second, e.g. "2026-12-12T21:50:00Z".
std::string rfc3339(long long unixSeconds);

// The address rule of the HTML standard's e-mail input, which the hosted service applies too: a
// local part of printable ASCII without brackets, quotes or spaces, and a host of dot-separated
// labels. Control characters and markup never make it into an account.
bool plausibleEmail(const std::string& email);

// A string member of a JSON object, or "" when it is missing or not a string.
std::string stringMember(const nlohmann::json& body, const char* name);

}  // namespace talvo::server
