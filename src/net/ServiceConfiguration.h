#pragma once

#include <map>
#include <optional>
#include <string>

#include "runtime/Error.h"

namespace talvo {

// Where the backend and the hosted account service are, and how long each kind of request may
// take. The defaults point at the local stand-in server.
struct ServiceConfiguration {
    static constexpr const char* kDefaultBackendURL = "http://127.0.0.1:8787";
    static constexpr const char* kDefaultHostedServiceURL = "http://127.0.0.1:8787";
    // The local server's publishable key; publishable keys identify a project, they grant nothing.
    static constexpr const char* kDefaultPublishableKey =
        "sb_publishable_TalvoLocalDevelopmentKey0000000";

    std::string backendURL = kDefaultBackendURL;
    std::string hostedServiceURL = kDefaultHostedServiceURL;
    std::string publishableKey = kDefaultPublishableKey;
    // Where "Check for Updates…" learns the newest release; empty when none is configured.
    std::string updateFeedURL;

    double transcribeTimeoutSeconds = 15;
    double assistTimeoutSeconds = 30;
    double eventsTimeoutSeconds = 5;
    double exportTimeoutSeconds = 60;

    // The backend URL of one endpoint, e.g. "/v1/transcribe".
    std::string backendEndpoint(const std::string& path) const;
    // The same without any user information in the URL, for logs.
    std::string backendEndpointForLog(const std::string& path) const;
};

// Applies the user's settings (a JSON object with "backend_url", "hosted_service_url",
// "publishable_key" and "update_feed_url", all optional), then the environment
// (TALVO_BACKEND_URL, TALVO_HOSTED_SERVICE_URL, TALVO_PUBLISHABLE_KEY, TALVO_UPDATE_FEED_URL),
// over the defaults, and checks the result.
Expected<ServiceConfiguration> loadServiceConfiguration(
    const std::optional<std::string>& settingsJSON,
    const std::map<std::string, std::string>& environment);

// https anywhere, plain http only to this machine: bearer tokens never travel unencrypted.
Expected<Done> checkServiceURL(const std::string& url, const std::string& what);

}  // namespace talvo
