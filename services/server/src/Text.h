#pragma once

#include <string>

namespace talvo::server {

std::string lowercase(std::string text);
std::string uppercase(std::string text);

// RFC 3339 date-time in UTC to the second, e.g. "2026-12-12T21:50:00Z".
std::string rfc3339(long long unixSeconds);

}  // namespace talvo::server
