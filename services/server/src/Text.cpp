/*
 * Stateless text helpers for case, white space, UTF-8, timestamps, e-mail addresses and JSON. Bad
 * input yields an empty string, false or replaced bytes rather than an exception.
 */
#include "Text.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <regex>

namespace talvo::server {

std::string lowercase(std::string text) {
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // above 127 can be as plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string uppercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string trimmed(std::string_view text) {
    const std::size_t begin = text.find_first_not_of(" \t\n\r\f\v");
    // Without this return, substr would throw for text that is empty or all white space.
    if (begin == std::string_view::npos) {
        return "";
    }
    return std::string(text.substr(begin, text.find_last_not_of(" \t\n\r\f\v") - begin + 1));
}

bool isValidUtf8(const std::string& text) {
    try {
        // The JSON library checks every sequence when it writes a string out.
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        // dump() is strict by default and throws on a malformed sequence, unlike the replacing
        // mode errorBody asks for.
        return false;
    }
}

std::string rfc3339(long long unixSeconds) {
    const auto t = static_cast<std::time_t>(unixSeconds);
    std::tm utc{};
    // Fills the caller's own struct, so concurrent calls share no buffer.
    gmtime_r(&t, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

std::string errorBody(const nlohmann::json& error) {
    return error.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool plausibleEmail(const std::string& email) {
    static const std::regex pattern(
        R"(^[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)"
        R"((?:\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*$)");
    // The length check comes first, so the pattern never runs on more than 255 bytes.
    return email.size() <= 255 && std::regex_match(email, pattern);
}

std::string stringMember(const nlohmann::json& body, const char* name) {
    // On a body that is not an object, find gives end(), so the result is "".
    auto found = body.find(name);
    return found != body.end() && found->is_string() ? found->get<std::string>() : "";
}

}  // namespace talvo::server
