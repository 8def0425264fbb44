/*
 * Turns an autostart entry on and off in a temporary folder and reads back the file it writes,
 * then checks how a program path is quoted for the Exec line. The state reported by enabled() is
 * checked after each switch.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/linux/Autostart.h"

namespace talvo::testing {
namespace {

TEST(AutostartTest, TheEntryIsWrittenWhenTurnedOnAndRemovedWhenTurnedOff) {
    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) /
                                         ("talvo-autostart-" + std::to_string(::getpid()));
    AutostartEntry entry(folder / "autostart", "/opt/talvo apps/talvo");
    EXPECT_FALSE(entry.enabled());
    ASSERT_TRUE(entry.setEnabled(true));
    EXPECT_TRUE(entry.enabled());
    std::ifstream file(entry.path());
    const std::string text(std::istreambuf_iterator<char>(file), {});
    // The newlines on both sides prove that Exec is a whole line of its own.
    EXPECT_NE(text.find("\nExec=\"/opt/talvo apps/talvo\"\n"), std::string::npos) << text;
    ASSERT_TRUE(entry.setEnabled(false));
    EXPECT_FALSE(entry.enabled());
    EXPECT_TRUE(entry.setEnabled(false)) << "turning off what is off is fine";
    std::filesystem::remove_all(folder);
}

TEST(AutostartTest, AProgramPathIsOneArgumentWhateverItHolds) {
    // A backslash in the path ends up as four, since argument quoting doubles it and the file's
    // string escaping doubles it again. A percent sign is doubled because a single one starts a
    // field code, and a newline is escaped so that it cannot begin another key.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/usr/bin/talvo", "/usr/bin/talvo"},           {"/home/a b/talvo", "\"/home/a b/talvo\""},
        {"/x/$HOME/t", "\"/x/\\\\$HOME/t\""},           {"/x/\"q\"/t", "\"/x/\\\\\"q\\\\\"/t\""},
        {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""}, {"/x/100%/t", "\"/x/100%%/t\""},
        {"/x/a\nKey=value", "\"/x/a\\nKey=value\""},    {"", "\"\""},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(desktopEntryArgument(path), expected) << path;
    }
}

}  // namespace
}  // namespace talvo::testing
