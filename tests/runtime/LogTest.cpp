#include <gtest/gtest.h>

#include "runtime/Log.h"

namespace talvo {
namespace {

struct FormatCase {
    std::string format;
    std::vector<LogArg> args;
    std::string expected;
};

TEST(LogTest, FormatsTheUnifiedLogSpecifiers) {
    const std::vector<FormatCase> cases = {
        {"collected %ld samples", {16000L}, "collected 16000 samples"},
        {"key %hu", {static_cast<std::uint16_t>(14)}, "key 14"},
        {"name %{public}s", {std::string("Email")}, "name Email"},
        {"toolUse=%{bool}d", {true}, "toolUse=true"},
        {"hasSession=%{bool,public}d", {false}, "hasSession=false"},
        {"seconds %.2f", {1.0 / 3.0}, "seconds 0.33"},
        {"100%% sure", {}, "100% sure"},
        {"negative %ldms", {-12L}, "negative -12ms"},
        {"missing %ld", {}, "missing <missing>"},
        {"options 0x%llx", {0x00EFFFFFULL}, "options 0xefffff"},
    };
    for (const FormatCase& c : cases) {
        EXPECT_EQ(formatLogMessage(c.format, c.args), c.expected) << c.format;
    }
}

TEST(LogTest, LoggersWriteTheirCategoryAndLevelToTheInstalledSink) {
    ScopedLogCapture capture;
    constexpr Logger log("Controller");
    log.notice("press %ld", 3);
    log.error("failed: %{public}s", "boom");
    log.debug("detail");
    const std::vector<LogRecord> records = capture->records();
    ASSERT_EQ(records.size(), 3U);
    EXPECT_EQ(records[0].category, "Controller");
    EXPECT_EQ(records[0].level, LogLevel::defaultLevel);
    EXPECT_EQ(records[0].format, "press %ld");
    EXPECT_EQ(records[0].message, "press 3");
    EXPECT_TRUE(capture->contains("Controller", LogLevel::error, "failed: boom"));
    EXPECT_TRUE(capture->contains("Controller", LogLevel::debug, "detail"));
    EXPECT_EQ(capture->messages("Hotkey").size(), 0U);
}

}  // namespace
}  // namespace talvo
