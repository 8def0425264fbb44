/*
 * Tests the log file sink on real files: line format, appending after a reopen, moving full files
 * aside, writing from several threads and reporting an unusable folder. The sink's files are read
 * back and matched against one line pattern, so a torn or mixed line fails. Two smaller parts
 * check how TeeLogSink shares records between sinks and how the log folder is chosen from the
 * environment.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "platform/linux/LogFile.h"

namespace talvo {
namespace {

// The groups are level, category and message. The timestamp has a fixed width, which lets the
// tests below work out file sizes from the length of one sample line.
const std::regex kLine(
    R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (debug|info|default|error) \[app\.talvo\.desktop:(\w+)\] (.*))");

LogRecord record(std::string message, LogLevel level = LogLevel::info,
                 std::string category = "Test") {
    return LogRecord{std::move(category), level, "%{public}s", std::move(message)};
}

// Three digits, so every test line has the same length.
std::string numbered(const char* prefix, int number) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%03d", prefix, number);
    return text;
}

// Gives 0 when the file cannot be read by stat, which no expected mode equals, so a missing file
// fails the comparison.
unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

class LogFileTest : public ::testing::Test {
  protected:
    ~LogFileTest() override { std::filesystem::remove_all(root); }

    // The messages of a log file, each line checked to be whole.
    static std::vector<std::string> messagesIn(const std::filesystem::path& path) {
        std::ifstream file(path);
        const std::string text(std::istreambuf_iterator<char>(file), {});
        // The loop below takes only text that ends in a newline, so an unfinished last line would
        // be dropped unnoticed without this check. It is an EXPECT because fatal assertions cannot
        // be used in a function that returns a value.
        EXPECT_TRUE(text.empty() || text.back() == '\n') << path << " ends inside a line";
        std::vector<std::string> messages;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            const std::string line = text.substr(start, end - start);
            std::smatch match;
            EXPECT_TRUE(std::regex_match(line, match, kLine)) << path << ": " << line;
            // A match has four entries, the whole line and three groups. A line that did not match
            // is kept whole, so it also shows up in the caller's comparison.
            messages.push_back(match.size() == 4 ? match[3].str() : line);
        }
        return messages;
    }

    std::filesystem::path root =
        std::filesystem::path(::testing::TempDir()) / ("talvo-log-" + std::to_string(::getpid()));
    // Two levels below root, neither of which exists at first, so the sink has to make both.
    std::filesystem::path folder = root / "state" / "talvo";
    std::filesystem::path log = folder / "talvo.log";
};

TEST_F(LogFileTest, AppendsLinesInOrderToAFileOnlyTheUserCanRead) {
    using namespace std::chrono;
    const auto at125ms = system_clock::time_point(seconds(1'700'000'000) + milliseconds(125));
    const std::string line = formatLogLine(record("hello", LogLevel::error, "App"), at125ms);
    // Only the end is compared, which keeps the test independent of how the date and hour are
    // shown.
    EXPECT_TRUE(line.ends_with(".125 error [app.talvo.desktop:App] hello\n")) << line;

    {
        LogFileSink sink(folder, LogLevel::debug);
        EXPECT_EQ(sink.problem(), std::nullopt);
        EXPECT_EQ(sink.path(), log);
        sink.write(record("first", LogLevel::defaultLevel, "App"));
        sink.write(record("second", LogLevel::error, "Dictation"));
    }
    // The first sink is gone by now, so finding all three lines proves that opening an existing
    // file appends and does not empty it.
    LogFileSink reopened(folder, LogLevel::debug);
    reopened.write(record("third", LogLevel::debug, "App"));

    std::ifstream file(log);
    std::vector<std::array<std::string, 3>> lines;
    for (std::string text; std::getline(file, text);) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(text, match, kLine)) << text;
        lines.push_back({match[1], match[2], match[3]});
    }
    const std::vector<std::array<std::string, 3>> expected = {
        {"default", "App", "first"}, {"error", "Dictation", "second"}, {"debug", "App", "third"}};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(modeOf(log), 0600U);
    EXPECT_EQ(modeOf(folder), 0700U);
}

TEST_F(LogFileTest, AFullFileMovesAsideAndOnlyTheNewestOldFilesAreKept) {
    const std::size_t lineSize =
        formatLogLine(record("line 000"), std::chrono::system_clock::now()).size();
    // Exactly three lines fill a file.
    LogFileSink sink(folder, LogLevel::debug, 3 * lineSize, 2);
    for (int number = 0; number < 20; ++number) {
        sink.write(record(numbered("line ", number)));
    }

    const std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> expected = {
        {folder / "talvo.log.2", {"line 012", "line 013", "line 014"}},
        {folder / "talvo.log.1", {"line 015", "line 016", "line 017"}},
        {log, {"line 018", "line 019"}},
    };
    for (const auto& [path, messages] : expected) {
        EXPECT_EQ(messagesIn(path), messages) << path;
        EXPECT_EQ(modeOf(path), 0600U) << path;
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "talvo.log.3"));
    EXPECT_EQ(sink.problem(), std::nullopt);
}

TEST_F(LogFileTest, ALineLongerThanTheCapGetsAFileOfItsOwn) {
    LogFileSink sink(folder, LogLevel::debug, 100, 3);
    const std::string longMessage(150, 'x');
    sink.write(record("before"));
    sink.write(record(longMessage));
    sink.write(record("after"));

    EXPECT_EQ(messagesIn(folder / "talvo.log.2"), std::vector<std::string>{"before"});
    EXPECT_EQ(messagesIn(folder / "talvo.log.1"), std::vector<std::string>{longMessage});
    EXPECT_EQ(messagesIn(log), std::vector<std::string>{"after"});
}

TEST_F(LogFileTest, LinesFromManyThreadsAreEachWholeAndInTheirThreadsOrder) {
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 100;
    // The thread number is one digit and the line number three, so this sample has the length of
    // every line written below. The 400 lines fill 40 files, far below the 100 old ones allowed.
    const std::size_t lineSize =
        formatLogLine(record("thread 0 line 000"), std::chrono::system_clock::now()).size();
    // Enough old files that nothing is deleted.
    LogFileSink sink(folder, LogLevel::debug, 10 * lineSize, 100);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        // The thread number is captured by value because the loop goes on changing it. The sink
        // can be captured by reference since all threads are joined before it goes away.
        threads.emplace_back([&sink, thread] {
            const std::string prefix = "thread " + std::to_string(thread) + " line ";
            for (int number = 0; number < kLinesEach; ++number) {
                sink.write(record(numbered(prefix.c_str(), number)));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    std::vector<std::vector<std::string>> seen(kThreads);
    // Higher numbers are older, so counting down to the current file at 0 reads the lines in the
    // order they were written.
    for (int number = 100; number >= 0; --number) {
        const auto path = number == 0 ? log : folder / ("talvo.log." + std::to_string(number));
        if (!std::filesystem::exists(path)) {
            continue;
        }
        for (const std::string& message : messagesIn(path)) {
            // "thread " has seven characters, so position 7 holds the thread number. This works
            // only for up to ten threads.
            seen.at(std::stoul(message.substr(7, 1))).push_back(message);
        }
    }
    for (int thread = 0; thread < kThreads; ++thread) {
        std::vector<std::string> expected;
        const std::string prefix = "thread " + std::to_string(thread) + " line ";
        for (int number = 0; number < kLinesEach; ++number) {
            expected.push_back(numbered(prefix.c_str(), number));
        }
        // Order is checked within each thread only; how the threads interleave is left open.
        EXPECT_EQ(seen[thread], expected) << "thread " << thread;
    }
}

TEST_F(LogFileTest, AnUnusableFolderIsAProblemNotACrash) {
    std::filesystem::create_directories(root);
    std::ofstream(root / "a-file") << "in the way";
    // A folder sits at the log file's own path, so the log folder is usable but the file cannot be
    // opened.
    std::filesystem::create_directories(folder / "talvo.log");
    // Permissions would not stop a test run as root; these stop anyone.
    const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
        {root / "a-file" / "talvo", "cannot create the log folder"},
        {folder, "cannot open the log file"},
    };
    for (const auto& [directory, expected] : cases) {
        LogFileSink sink(directory, LogLevel::debug);
        // Writing to a sink that could not open its file must neither throw nor crash; the record
        // is simply lost.
        sink.write(record("lost"));
        const std::optional<std::string> problem = sink.problem();
        ASSERT_TRUE(problem.has_value()) << directory;
        EXPECT_TRUE(problem->starts_with(expected)) << *problem;
        EXPECT_NE(problem->find(directory.string()), std::string::npos) << *problem;
    }
    // The obstacle must still be in place: the sink may not delete it or move it aside to make
    // room.
    EXPECT_TRUE(std::filesystem::is_directory(folder / "talvo.log"));
}

TEST(TeeLogSinkTest, EachSinkGetsTheLevelsItWants) {
    struct RecordingSink final : LogSink {
        RecordingSink(LogLevel level, bool mayWait) : minimum(level), blocks(mayWait) {}
        // Records whatever it is given without looking at the level, so any filtering seen below
        // is done by the tee.
        void write(const LogRecord& record) override { messages.push_back(record.message); }
        LogLevel minimumLevel() const override { return minimum; }
        bool mayBlock() const override { return blocks; }
        LogLevel minimum;
        bool blocks;
        std::vector<std::string> messages;
    };
    auto everything = std::make_shared<RecordingSink>(LogLevel::debug, false);
    auto errors = std::make_shared<RecordingSink>(LogLevel::error, true);
    TeeLogSink tee(errors, everything);
    // The tee must ask for the lowest level wanted by either sink, or "detail" would never reach
    // it, and it may block as soon as one of them may.
    EXPECT_EQ(tee.minimumLevel(), LogLevel::debug);
    EXPECT_TRUE(tee.mayBlock());

    tee.write(record("detail", LogLevel::debug));
    tee.write(record("failed", LogLevel::error));
    EXPECT_EQ(everything->messages, (std::vector<std::string>{"detail", "failed"}));
    EXPECT_EQ(errors->messages, std::vector<std::string>{"failed"});
}

TEST(LogDirectoryTest, IsTheUsersStateFolder) {
    // XDG_STATE_HOME counts only when it is an absolute path: empty or relative values fall back
    // to .local/state under HOME, and without HOME to the working folder.
    const std::vector<std::pair<std::map<std::string, std::string>, std::string>> cases = {
        {{{"XDG_STATE_HOME", "/var/state"}, {"HOME", "/home/ana"}}, "/var/state/talvo"},
        {{{"HOME", "/home/ana"}}, "/home/ana/.local/state/talvo"},
        {{{"XDG_STATE_HOME", ""}, {"HOME", "/home/ana"}}, "/home/ana/.local/state/talvo"},
        {{{"XDG_STATE_HOME", "state"}, {"HOME", "/home/ana"}}, "/home/ana/.local/state/talvo"},
        {{}, "./.local/state/talvo"},
    };
    for (const auto& [environment, expected] : cases) {
        EXPECT_EQ(logDirectory(environment), std::filesystem::path(expected)) << expected;
    }
}

}  // namespace
}  // namespace talvo
