/*
 * Checks the text functions behind LinuxAppInfo against tables of inputs: kernel releases,
 * os-release contents and POSIX locale names. Each has a defined result for empty or unusable
 * input.
 */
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

TEST(LinuxAppInfoTest, TheSystemIsNamedByItsDistributionAndVersion) {
    // The name is NAME followed by VERSION_ID, not PRETTY_NAME. Quotes and escapes are resolved,
    // commented lines are skipped, and without a NAME the result is empty even if a version is
    // there.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
         "VERSION_ID=\"12\"\nID=debian\n",
         "Debian GNU/Linux 12"},
        {"NAME=Fedora\nVERSION_ID=41\n", "Fedora 41"},
        {"NAME='openSUSE Tumbleweed'\nVERSION_ID=\"20241211\"", "openSUSE Tumbleweed 20241211"},
        {"NAME=\"Arch Linux\"\nBUILD_ID=rolling\n", "Arch Linux"},
        {"# NAME=commented\nNAME=\"Say \\\"hi\\\"\"\nVERSION_ID=1", "Say \"hi\" 1"},
        {"VERSION_ID=12\n", ""},
        {"", ""},
    };
    for (const auto& [contents, expected] : cases) {
        EXPECT_EQ(osVersionFromOSRelease(contents), expected) << contents;
    }
    // Reads the machine running the test, so only the presence of a name can be checked.
    EXPECT_FALSE(LinuxAppInfo().osVersion().empty());
}

TEST(LinuxAppInfoTest, POSIXLocalesBecomeLocaleIdentifiers) {
    // Encoding and modifier do not count, so C.UTF-8 is treated like C.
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
