#include <gtest/gtest.h>

#include "net/ServiceConfiguration.h"

namespace talvo {
namespace {

TEST(ServiceConfigurationTest, PlainHttpOnlyToThisMachine) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://api.talvo.app", true},
        {"https://10.0.0.5:8443/base", true},
        {"http://127.0.0.1:8787", true},
        {"http://127.45.3.2", true},
        {"http://localhost:9000/", true},
        {"http://[::1]:8787", true},
        {"HTTP://LOCALHOST", true},
        {"http://api.talvo.app", false},
        {"http://127.0.0.1.example.com", false},
        {"http://localhost.evil.test", false},
        {"http://128.0.0.1", false},
        {"http://user@api.talvo.app", false},
        {"ftp://127.0.0.1", false},
        {"127.0.0.1:8787", false},
        {"", false},
    };
    for (const auto& [url, accepted] : cases) {
        EXPECT_EQ(checkServiceURL(url, "The backend URL").ok(), accepted) << url;
    }
    const auto refused = checkServiceURL("http://api.talvo.app", "The backend URL");
    EXPECT_NE(refused.error().description.find("unencrypted"), std::string::npos);
    // The message is logged: a password in the URL stays out of it.
    for (const char* withPassword : {"http://ana:hunter2@api.talvo.app", "ftp://ana:hunter2@x.y"}) {
        const auto message = checkServiceURL(withPassword, "The backend URL").error().description;
        EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
    }
}

TEST(ServiceConfigurationTest, TheEnvironmentOverridesSettingsWhichOverrideDefaults) {
    auto defaults = loadServiceConfiguration(std::nullopt, {});
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->backendURL, "http://127.0.0.1:8787");
    EXPECT_EQ(std::string(ServiceConfiguration::kDefaultPublishableKey).size(), 46U);
    EXPECT_EQ(defaults->backendEndpoint("/v1/transcribe"), "http://127.0.0.1:8787/v1/transcribe");

    auto configured = loadServiceConfiguration(
        R"({"backend_url": "https://api.talvo.app/", "publishable_key": "sb_publishable_x"})",
        {{"TALVO_BACKEND_URL", "https://staging.talvo.app"}});
    ASSERT_TRUE(configured);
    EXPECT_EQ(configured->backendURL, "https://staging.talvo.app");
    EXPECT_EQ(configured->publishableKey, "sb_publishable_x");

    EXPECT_FALSE(loadServiceConfiguration(R"({"backend_url": "http://api.talvo.app"})", {}));
    EXPECT_FALSE(loadServiceConfiguration("[1, 2]", {}));
    EXPECT_FALSE(loadServiceConfiguration(R"({"backend_url": 5})", {}));
    EXPECT_FALSE(
        loadServiceConfiguration(std::nullopt, {{"TALVO_HOSTED_SERVICE_URL", "http://x.y"}}));
}

TEST(ServiceConfigurationTest, TheReleaseFeedIsOptionalAndCheckedLikeTheServices) {
    EXPECT_EQ(loadServiceConfiguration(std::nullopt, {})->updateFeedURL, "");
    EXPECT_EQ(loadServiceConfiguration(R"({"update_feed_url": "https://talvo.app/r.json"})", {})
                  ->updateFeedURL,
              "https://talvo.app/r.json");
    EXPECT_FALSE(loadServiceConfiguration(R"({"update_feed_url": "http://talvo.app/r.json"})", {}))
        << "what a feed says must not be open to change on the way";
    EXPECT_FALSE(loadServiceConfiguration(std::nullopt, {{"TALVO_UPDATE_FEED_URL", "nonsense"}}));
}

}  // namespace
}  // namespace talvo
