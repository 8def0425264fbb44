/*
 * Splits a service URL into normalised parts and puts them back together for requests or for logs.
 * The parser peels the text from the left: scheme, then authority and path, then user information,
 * host and port within the authority. Because it folds case and fills in the port, the later tests
 * for https, loopback and default port can be plain string comparisons.
 */
#include "net/ServiceURL.h"

#include <algorithm>
#include <cctype>

namespace talvo {

namespace {

std::string lowercase(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative char values.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool allDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
}

// 127.0.0.0/8 written as four decimal parts.
bool isLoopbackIPv4(const std::string& host) {
    int parts = 0;
    std::size_t at = 0;
    for (;;) {
        const std::size_t dot = host.find('.', at);
        const std::string part = host.substr(at, dot == std::string::npos ? dot : dot - at);
        // The digit and length tests come first, so std::stoi cannot throw on what reaches it.
        if (!allDigits(part) || part.size() > 3 || std::stoi(part) > 255 ||
            (parts == 0 && part != "127")) {
            return false;
        }
        ++parts;
        if (dot == std::string::npos) {
            return parts == 4;
        }
        at = dot + 1;
    }
}

Unexpected<Error> invalid(const std::string& why) {
    return fail("ServiceURL", 1, why);
}

}  // namespace

bool ServiceURL::loopback() const {
    return host == "localhost" || host == "::1" || isLoopbackIPv4(host);
}

std::string ServiceURL::base() const {
    // A colon can only be in a parsed host that came from an IPv6 literal, whose brackets were
    // removed and must return before a port is added.
    const std::string shownHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    const bool defaultPort = port == (secure() ? "443" : "80");
    return scheme + "://" + (userInfo.empty() ? "" : userInfo + "@") + shownHost +
           (defaultPort ? "" : ":" + port) + path;
}

std::string ServiceURL::forLog() const {
    ServiceURL shown = *this;
    shown.userInfo.clear();
    return shown.base();
}

Expected<ServiceURL> parseServiceURL(const std::string& url) {
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) {
        return invalid("not an absolute URL");
    }
    ServiceURL parsed;
    parsed.scheme = lowercase(url.substr(0, schemeEnd));
    if (parsed.scheme != "http" && parsed.scheme != "https") {
        return invalid("not an http(s) URL");
    }
    const std::string rest = url.substr(schemeEnd + 3);
    if (rest.find_first_of("?#") != std::string::npos) {
        return invalid("a service URL takes no query or fragment");
    }
    std::string authority = rest.substr(0, rest.find('/'));
    parsed.path = rest.find('/') == std::string::npos ? "" : rest.substr(rest.find('/'));
    while (!parsed.path.empty() && parsed.path.back() == '/') {
        parsed.path.pop_back();
    }
    // The last '@' divides the authority, so a password containing '@' stays whole in userInfo.
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos) {
        parsed.userInfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
    }
    std::string port;
    // IPv6 addresses contain colons, so the port is sought after the bracket: "[::1]:8787" gives
    // host "::1" and port "8787".
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) {
            return invalid("an unclosed IPv6 address");
        }
        parsed.host = authority.substr(1, close - 1);
        const std::string after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':') {
            return invalid("text after an IPv6 address");
        }
        port = after.empty() ? "" : after.substr(1);
    } else {
        const std::size_t colon = authority.find(':');
        // Without brackets the first colon ends the host, so a bare "::1" leaves it empty and is
        // refused below.
        parsed.host = authority.substr(0, colon);
        port = colon == std::string::npos ? "" : authority.substr(colon + 1);
        if (colon != std::string::npos && port.empty()) {
            return invalid("an empty port");
        }
    }
    parsed.host = lowercase(parsed.host);
    if (parsed.host.empty()) {
        return invalid("no host");
    }
    // At most five digits reach std::stoi, which keeps the value within int; 65536 and 0 are then
    // refused by value.
    if (!port.empty() &&
        (!allDigits(port) || port.size() > 5 || std::stoi(port) > 65535 || std::stoi(port) == 0)) {
        return invalid("the port is not a number from 1 to 65535");
    }
    parsed.port = !port.empty() ? port : parsed.secure() ? "443" : "80";
    return parsed;
}

}  // namespace talvo
