/*
 * Assembles the service settings in layers and refuses unusable ones: built-in values first, then
 * the settings file, then environment variables, each layer overriding the one before. The two
 * URLs are checked only after all layers are merged, so a bad URL in the file does no harm when
 * the environment replaces it. The check accepts https to any host and plain http only to the
 * local machine, which is why the host is parsed out here.
 */
#include "backend/ServiceConfiguration.h"

#include <algorithm>
#include <cctype>

#include "runtime/Json.h"

namespace talvo {

namespace {

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold.
std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The host of an absolute URL, without brackets or port; empty when there is none.
std::string hostOf(const std::string& url) {
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) {
        return "";
    }
    // The path, query and fragment go first, so that an '@' or ':' inside them is not taken for
    // part of the authority. For example, u@localhost:8080/v1 shrinks to u@localhost:8080, then
    // localhost:8080, then localhost.
    std::string authority = url.substr(schemeEnd + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    authority =
        authority.substr(authority.find('@') == std::string::npos ? 0 : authority.find('@') + 1);
    // An IPv6 address contains colons itself, so it must be handled before the port is cut at the
    // first one: [::1]:8080 gives ::1. Without a closing bracket there is no host.
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        return close == std::string::npos ? "" : authority.substr(1, close - 1);
    }
    return authority.substr(0, authority.find(':'));
}

bool isLoopbackHost(const std::string& host) {
    if (host == "localhost" || host == "::1") {
        return true;
    }
    // 127.0.0.0/8, written as four decimal parts.
    int parts = 0;
    std::size_t at = 0;
    // The bound includes size() so that a trailing dot is seen: "127.0.0." leaves an empty fourth
    // part at index 8 and is refused.
    while (at <= host.size()) {
        const std::size_t dot = host.find('.', at);
        const std::string part =
            host.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        // The length and digit tests run before std::stoi, which therefore gets one to three
        // digits and cannot throw.
        if (part.empty() || part.size() > 3 ||
            !std::all_of(part.begin(), part.end(),
                         [](unsigned char c) { return std::isdigit(c); }) ||
            std::stoi(part) > 255 || (parts == 0 && part != "127")) {
            return false;
        }
        ++parts;
        if (dot == std::string::npos) {
            break;
        }
        at = dot + 1;
    }
    // Short forms are refused: 127.1 ends with two parts.
    return parts == 4;
}

}  // namespace

std::string ServiceConfiguration::backendEndpoint(const std::string& path) const {
    std::string base = backendURL;
    // The path brings its own leading slash, so trailing ones on the base would double it.
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base + path;
}

Expected<Done> checkServiceURL(const std::string& url, const std::string& what) {
    const std::string lower = lowercase(url);
    const std::string host = lowercase(hostOf(url));
    // Tested before the scheme: localhost:8080 has no "://" and fails here with code 1, while an
    // ftp URL with a host reaches code 3.
    if (host.empty()) {
        return fail("Configuration", 1, what + " is not an absolute URL: \"" + url + "\"");
    }
    if (lower.rfind("https://", 0) == 0) {
        return Done{};
    }
    if (lower.rfind("http://", 0) == 0) {
        if (isLoopbackHost(host)) {
            return Done{};
        }
        return fail("Configuration", 2,
                    what + " \"" + url +
                        "\" uses plain http to another machine; sign-in tokens would travel "
                        "unencrypted. Use https, or http only to 127.0.0.1, localhost or [::1].");
    }
    return fail("Configuration", 3, what + " must be an http(s) URL: \"" + url + "\"");
}

Expected<ServiceConfiguration> loadServiceConfiguration(
    const std::optional<std::string>& settingsJSON,
    const std::map<std::string, std::string>& environment) {
    ServiceConfiguration configuration;
    if (settingsJSON) {
        const Json settings = Json::parse(*settingsJSON, nullptr, /*allow_exceptions=*/false);
        // A parse failure yields a discarded value, which is not an object either, so malformed
        // text ends here as well.
        if (!settings.is_object()) {
            return fail("Configuration", 4, "The settings file is not a JSON object");
        }
        const std::pair<const char*, std::string*> members[] = {
            {"backend_url", &configuration.backendURL},
            {"hosted_service_url", &configuration.hostedServiceURL},
            {"publishable_key", &configuration.publishableKey},
        };
        // An absent member keeps the value it had, but a null is present and not a string, so it
        // fails the whole load.
        for (const auto& [name, target] : members) {
            if (!settings.contains(name)) {
                continue;
            }
            if (!settings[name].is_string()) {
                return fail("Configuration", 4,
                            std::string("The setting \"") + name + "\" must be a string");
            }
            *target = settings[name].get<std::string>();
        }
    }
    const std::pair<const char*, std::string*> variables[] = {
        {"TALVO_BACKEND_URL", &configuration.backendURL},
        {"TALVO_HOSTED_SERVICE_URL", &configuration.hostedServiceURL},
        {"TALVO_PUBLISHABLE_KEY", &configuration.publishableKey},
    };
    // An empty variable counts as unset and leaves the earlier value standing.
    for (const auto& [name, target] : variables) {
        if (auto found = environment.find(name);
            found != environment.end() && !found->second.empty()) {
            *target = found->second;
        }
    }
    if (auto checked = checkServiceURL(configuration.backendURL, "The backend URL"); !checked) {
        return Unexpected<Error>{checked.error()};
    }
    if (auto checked = checkServiceURL(configuration.hostedServiceURL, "The account service URL");
        !checked) {
        return Unexpected<Error>{checked.error()};
    }
    return configuration;
}

}  // namespace talvo
