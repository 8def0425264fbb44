/*
 * Merges the struct's defaults, the settings JSON and the environment into one configuration, each
 * layer overwriting the one before. The merged URLs are checked last, so a failure returns an
 * error and no partial configuration. The endpoint helpers parse the stored backend URL afresh on
 * each call and append a request path to its normalised base.
 */
#include "net/ServiceConfiguration.h"

#include "net/ServiceURL.h"
#include "runtime/Json.h"

namespace talvo {

namespace {

// A URL as it may appear in a message, which is logged: without any "user:password@".
std::string withoutUserInfo(const std::string& url) {
    const std::size_t start = url.find("://");
    if (start == std::string::npos) {
        return url;
    }
    const std::size_t end = url.find_first_of("/?#", start + 3);
    const std::size_t at = url.rfind('@', end == std::string::npos ? url.size() : end);
    return at == std::string::npos || at < start ? url
                                                 : url.substr(0, start + 3) + url.substr(at + 1);
}

}  // namespace

std::string ServiceConfiguration::backendEndpoint(const std::string& path) const {
    // The URL was checked when the configuration was loaded; one that fails here gives a URL
    // that fails the request.
    Expected<ServiceURL> parsed = parseServiceURL(backendURL);
    return (parsed ? parsed->base() : backendURL) + path;
}

std::string ServiceConfiguration::backendEndpointForLog(const std::string& path) const {
    Expected<ServiceURL> parsed = parseServiceURL(backendURL);
    // The raw URL is no fallback here, unlike in backendEndpoint, since one that does not parse
    // may still hold a password.
    return (parsed ? parsed->forLog() : std::string("<unusable URL>")) + path;
}

Expected<Done> checkServiceURL(const std::string& url, const std::string& what) {
    Expected<ServiceURL> parsed = parseServiceURL(url);
    if (!parsed) {
        const bool absolute = url.find("://") != std::string::npos;
        const bool web = url.rfind("http", 0) == 0 || url.rfind("HTTP", 0) == 0;
        if (absolute && !web) {
            return fail("Configuration", 3,
                        what + " must be an http(s) URL: \"" + withoutUserInfo(url) + "\"");
        }
        return fail("Configuration", 1,
                    what + " is not a usable URL (" + parsed.error().description + ")");
    }
    if (parsed->secure() || parsed->loopback()) {
        return Done{};
    }
    return fail("Configuration", 2,
                what + " \"" + parsed->forLog() +
                    "\" uses plain http to another machine; sign-in tokens would travel "
                    "unencrypted. Use https, or http only to 127.0.0.1, localhost or [::1].");
}

Expected<ServiceConfiguration> loadServiceConfiguration(
    const std::optional<std::string>& settingsJSON,
    const std::map<std::string, std::string>& environment) {
    ServiceConfiguration configuration;
    if (settingsJSON) {
        const Json settings = Json::parse(*settingsJSON, nullptr, /*allow_exceptions=*/false);
        // With exceptions off, malformed JSON yields a discarded value, which is no object, so bad
        // syntax and a top-level array end in the same error.
        if (!settings.is_object()) {
            return fail("Configuration", 4, "The settings file is not a JSON object");
        }
        const std::pair<const char*, std::string*> members[] = {
            {"backend_url", &configuration.backendURL},
            {"hosted_service_url", &configuration.hostedServiceURL},
            {"publishable_key", &configuration.publishableKey},
            {"update_feed_url", &configuration.updateFeedURL},
        };
        for (const auto& [name, target] : members) {
            if (!settings.contains(name)) {
                // An absent key keeps the default; a null value is present and fails the string
                // test.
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
        {"TALVO_UPDATE_FEED_URL", &configuration.updateFeedURL},
    };
    for (const auto& [name, target] : variables) {
        // An empty variable counts as unset, whereas an empty string in the settings replaces the
        // default.
        if (auto found = environment.find(name);
            found != environment.end() && !found->second.empty()) {
            *target = found->second;
        }
    }
    // Checking after both layers lets the environment override an unusable URL in the settings.
    if (auto checked = checkServiceURL(configuration.backendURL, "The backend URL"); !checked) {
        return Unexpected<Error>{checked.error()};
    }
    if (auto checked = checkServiceURL(configuration.hostedServiceURL, "The account service URL");
        !checked) {
        return Unexpected<Error>{checked.error()};
    }
    if (!configuration.updateFeedURL.empty()) {
        if (auto checked = checkServiceURL(configuration.updateFeedURL, "The release feed URL");
            !checked) {
            return Unexpected<Error>{checked.error()};
        }
    }
    return configuration;
}

}  // namespace talvo
