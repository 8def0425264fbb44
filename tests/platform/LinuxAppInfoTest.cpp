#include <gtest/gtest.h>

#include "platform/linux/LinuxAppInfo.h"

namespace talvo {
namespace {

TEST(LinuxAppInfoTest, KernelReleasesBecomeVersionTriples) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"6.1.0-28-amd64", "6.1.0"},
        {"5.15.167.4-microsoft-standard-WSL2", "5.15.167"},
        {"6.8", "6.8.0"},
        {"4", "4.0.0"},
        {"weird", "0.0.0"},
        {"", "0.0.0"},
    };
    for (const auto& [release, expected] : cases) {
        EXPECT_EQ(versionTriple(release), expected) << release;
    }
}

TEST(LinuxAppInfoTest, POSIXLocalesBecomeLocaleIdentifiers) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"de_DE.UTF-8", "de_DE"}, {"fi_FI@euro", "fi_FI"},  {"en_GB.UTF-8@x", "en_GB"},
        {"C", "en_US_POSIX"},     {"POSIX", "en_US_POSIX"}, {"C.UTF-8", "en_US_POSIX"},
        {"", "en_US_POSIX"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(localeIdentifierFromPOSIX(value), expected) << value;
    }
}

}  // namespace
}  // namespace talvo
