/*
 * Follows a log line from its format string to the sink. The first test checks formatting alone;
 * the others install a sink, log through a Logger and read back what arrived. The sink is shared
 * by the whole process, so a test that replaces it by hand puts the previous one back at its end.
 * The last test holds the output still to show that handed-off lines are dropped and counted
 * instead of blocking the caller.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>

#include "runtime/Log.h"
#include "support/StallingLogSink.h"

namespace talvo {
namespace {

using testing::StallingSink;

struct FormatCase {
    std::string format;
    std::vector<LogArg> args;
    std::string expected;
};

TEST(LogTest, FormatsTheUnifiedLogSpecifiers) {
    // Privacy and type notes in braces do not reach the text, but `bool` turns a d into true or
    // false. A specifier ends at its letter, so "%ldms" with -12 gives "-12ms". An absent argument
    // prints <missing>, and hex output drops leading zeros, so 0x00EFFFFF becomes efffff.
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
    // notice() is recorded under the level named defaultLevel; there is no separate notice level
    // to look for here.
    EXPECT_EQ(records[0].level, LogLevel::defaultLevel);
    // A record keeps the raw format beside the finished message, so a test can match either one.
    EXPECT_EQ(records[0].format, "press %ld");
    EXPECT_EQ(records[0].message, "press 3");
    EXPECT_TRUE(capture->contains("Controller", LogLevel::error, "failed: boom"));
    EXPECT_TRUE(capture->contains("Controller", LogLevel::debug, "detail"));
    EXPECT_EQ(capture->messages("Hotkey").size(), 0U);
}

TEST(LogTest, LinesBelowTheSinksLevelNeverReachIt) {
    auto sink = std::make_shared<StallingSink>(LogLevel::info);
    // Opened at once, because this test is about the level and a closed sink would stall the
    // writes.
    sink->open();
    auto previous = setLogSink(sink);
    constexpr Logger log("Hotkey");
    log.debug("unbound alphanumeric swallowed (down) keyCode=%hu", 40);
    EXPECT_FALSE(logEnabled(LogLevel::debug));
    EXPECT_EQ(sink->writes(), 0) << "dropped before it was formatted or handed over";
    log.info("kept");
    EXPECT_EQ(sink->writes(), 1);
    setLogSink(previous);
}

TEST(LogTest, HandedOffLinesNeverWaitForAStalledOutputAndDropsAreCounted) {
    // Stays closed until the logging thread has been timed, so lines pile up behind the first
    // write.
    auto sink = std::make_shared<StallingSink>(LogLevel::debug);
    auto previous = setLogSink(sink);
    constexpr Logger tap("Hotkey", LogDelivery::handOff);
    constexpr int kLines = 1000;
    // With the output stalled, every call still returns: otherwise this thread never ends.
    auto tapThread = std::async(std::launch::async, [&] {
        for (int i = 0; i < kLines; ++i) {
            tap.info("custom command letter pressed keyCode=%hu viaFn=%{bool}d", i, false);
        }
    });
    // An EXPECT and not an ASSERT: on failure the test must go on to open the sink, since the
    // destructor of a future from std::async waits for its thread.
    EXPECT_EQ(tapThread.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "a line waited for the stalled output";
    sink->open();
    tapThread.get();
    // Comes after open() and after the thread has ended, so that lines still queued reach the sink
    // before they are counted.
    flushHandedOffLog();

    long delivered = 0;
    long dropped = 0;
    for (const LogRecord& record : sink->records()) {
        if (record.category == "Hotkey") {
            ++delivered;
        } else {
            EXPECT_EQ(record.category, "Log");
            // stol reads the leading number and stops at the space, so "37 log lines dropped..."
            // adds 37. The message is then rebuilt from that number to check the rest of its
            // wording. Drops may be reported in several records, hence the sum.
            dropped += std::stol(record.message);
            EXPECT_EQ(record.message, std::to_string(std::stol(record.message)) +
                                          " log lines dropped while the log was behind");
        }
    }
    EXPECT_GT(dropped, 0);
    // For example, 600 written and 400 reported as dropped make 1000; a line lost silently would
    // leave the sum short.
    EXPECT_EQ(delivered + dropped, kLines) << "every line either written or counted";
    setLogSink(previous);
}

}  // namespace
}  // namespace talvo
