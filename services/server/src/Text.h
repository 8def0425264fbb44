#pragma once

#include <string>
#include <string_view>

namespace talvo::server {

std::string lowercase(std::string text);
std::string uppercase(std::string text);
// Without the white space (ASCII) at either end.
std::string trimmed(std::string_view text);

// RFC 3339 date-time in UTC to the second, e.g. "2026-12-12T21:50:00Z".
std::string rfc3339(long long unixSeconds);

}  // namespace talvo::server
