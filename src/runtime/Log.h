#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace talvo {

// Log lines are written under one subsystem with one category per component, at four levels, with
// messages given as format strings of the platform's unified log: "%ld" and "%hu" integers,
// "%{public}s" strings, "%{bool}d" Booleans (rendered "true"/"false"), "%.2f" and the like.
// Secrets (tokens, passwords, keys) are never passed to a logger.

inline constexpr std::string_view kLogSubsystem = "app.talvo.desktop";

enum class LogLevel { debug = 1, info, defaultLevel, error };

std::string_view logLevelName(LogLevel level);

struct LogRecord {
    std::string category;
    LogLevel level = LogLevel::defaultLevel;
    std::string format;
    std::string message;
};

class LogSink {
  public:
    virtual ~LogSink() = default;
    // May be called from any thread.
    virtual void write(const LogRecord& record) = 0;
    // Lines below this level are dropped before they are formatted.
    virtual LogLevel minimumLevel() const { return LogLevel::debug; }
    // Whether `write` can wait on something outside the process (a terminal, a pipe, a disk):
    // lines from threads that must not block are then handed to a writer thread.
    virtual bool mayBlock() const { return true; }
};

// One argument of a log line.
class LogArg {
  public:
    template <class T>
    requires std::is_integral_v<T> LogArg(
        T value) {  // NOLINT(google-explicit-constructor): arguments convert implicitly
        if constexpr (std::is_same_v<T, bool>) {
            value_ = value;
        } else if constexpr (std::is_signed_v<T>) {
            value_ = static_cast<std::int64_t>(value);
        } else {
            value_ = static_cast<std::uint64_t>(value);
        }
    }
    LogArg(double value) : value_(value) {}                         // NOLINT
    LogArg(std::string_view value) : value_(std::string(value)) {}  // NOLINT
    LogArg(const std::string& value) : value_(value) {}             // NOLINT
    LogArg(const char* value) : value_(std::string(value)) {}       // NOLINT

    const auto& value() const { return value_; }

  private:
    std::variant<std::int64_t, std::uint64_t, bool, double, std::string> value_;
};

// Renders `format` with `args` the way the unified log shows it.
std::string formatLogMessage(std::string_view format, std::span<const LogArg> args);

// Installs the process-wide sink and returns the previous one. With none installed, lines go to
// standard error at info level and above.
std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink);

// How a logger's lines reach the sink.
enum class LogDelivery {
    // Written on the calling thread.
    direct = 1,
    // For threads that must never wait on output (the key tap, audio capture): the line goes to
    // a bounded queue that a writer thread drains, under a lock that is only ever held to append
    // or swap; when the queue is full the line is dropped and counted, and the count is logged.
    handOff,
};

// Whether a line at `level` would be written at all; cheap, for any thread.
bool logEnabled(LogLevel level);

void writeLog(std::string_view category, LogLevel level, std::string_view format,
              std::span<const LogArg> args, LogDelivery delivery = LogDelivery::direct);

// Waits until every line handed off so far has reached the sink (for tests and shutdown).
void flushHandedOffLog();

// A component's logger: one category, four levels.
class Logger {
  public:
    explicit constexpr Logger(std::string_view category, LogDelivery delivery = LogDelivery::direct)
        : category_(category), delivery_(delivery) {}

    template <class... A>
    void debug(std::string_view format, const A&... args) const {
        log(LogLevel::debug, format, args...);
    }
    template <class... A>
    void info(std::string_view format, const A&... args) const {
        log(LogLevel::info, format, args...);
    }
    // The unified log's "default" level.
    template <class... A>
    void notice(std::string_view format, const A&... args) const {
        log(LogLevel::defaultLevel, format, args...);
    }
    template <class... A>
    void error(std::string_view format, const A&... args) const {
        log(LogLevel::error, format, args...);
    }

  private:
    template <class... A>
    void log(LogLevel level, std::string_view format, const A&... args) const {
        // Nothing is packed or formatted for a line that would be dropped.
        if (!logEnabled(level)) {
            return;
        }
        const LogArg packed[] = {LogArg(args)..., LogArg(false)};
        writeLog(category_, level, format, std::span<const LogArg>(packed, sizeof...(A)),
                 delivery_);
    }

    std::string_view category_;
    LogDelivery delivery_;
};

// Writes lines to standard error (and so to the journal under a service manager).
// One line as the sinks write it: "<local time with milliseconds> <level> [<subsystem>:<category>]
// <message>\n".
std::string formatLogLine(const LogRecord& record, std::chrono::system_clock::time_point when);

class StderrLogSink final : public LogSink {
  public:
    explicit StderrLogSink(LogLevel minimum) : minimum_(minimum) {}
    void write(const LogRecord& record) override;
    LogLevel minimumLevel() const override { return minimum_; }

  private:
    LogLevel minimum_;
    std::mutex mutex_;
};

// Keeps every line, for tests.
class CapturingLogSink final : public LogSink {
  public:
    void write(const LogRecord& record) override;
    // Memory only: even threads that must not block write here directly, so tests see their
    // lines at once.
    bool mayBlock() const override { return false; }

    std::vector<LogRecord> records() const;
    // The messages of one category, in order.
    std::vector<std::string> messages(std::string_view category) const;
    bool contains(std::string_view category, LogLevel level, std::string_view message) const;
    std::size_t count(std::string_view category, std::string_view message) const;
    void clear();

  private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

// Installs a capturing sink for the lifetime of the object.
class ScopedLogCapture {
  public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

    CapturingLogSink& sink() { return *sink_; }
    CapturingLogSink* operator->() { return sink_.get(); }

  private:
    std::shared_ptr<CapturingLogSink> sink_;
    std::shared_ptr<LogSink> previous_;
};

}  // namespace talvo
