#include "runtime/Log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <thread>
#include <utility>

namespace talvo {

namespace {

struct Directive {
    std::string decorator;    // the text inside "%{...}", e.g. "public" or "bool"
    std::string printfFlags;  // flags, width and precision, e.g. ".2"
    char letter = 0;
};

std::string renderInteger(const LogArg& arg, const Directive& directive) {
    const bool asBool = directive.decorator.find("bool") != std::string::npos;
    return std::visit(
        [&](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>) {
                return v;
            } else if constexpr (std::is_same_v<V, bool>) {
                return asBool ? (v ? "true" : "false") : (v ? "1" : "0");
            } else if constexpr (std::is_same_v<V, double>) {
                return std::to_string(static_cast<long long>(v));
            } else {
                if (asBool) {
                    return v != 0 ? "true" : "false";
                }
                if (directive.letter == 'x' || directive.letter == 'X') {
                    char buffer[32];
                    std::snprintf(buffer, sizeof buffer, directive.letter == 'x' ? "%llx" : "%llX",
                                  static_cast<unsigned long long>(v));
                    return buffer;
                }
                return std::to_string(v);
            }
        },
        arg.value());
}

std::string renderFloat(const LogArg& arg, const Directive& directive) {
    const double number = std::visit(
        [](const auto& v) -> double {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>) {
                return 0.0;
            } else {
                return static_cast<double>(v);
            }
        },
        arg.value());
    const std::string format = "%" + directive.printfFlags + directive.letter;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format.c_str(), number);
    return buffer;
}

std::string renderString(const LogArg& arg) {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>) {
                return v;
            } else if constexpr (std::is_same_v<V, bool>) {
                return v ? "true" : "false";
            } else {
                return std::to_string(v);
            }
        },
        arg.value());
}

// The sink and its lock live as long as the process: the hand-off writer may still be writing
// while static objects are destroyed at exit.
std::mutex& sinkMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::shared_ptr<LogSink>& currentSink() {
    static auto* sink =
        new std::shared_ptr<LogSink>(std::make_shared<StderrLogSink>(LogLevel::info));
    return *sink;
}

constexpr int kNothingEnabled = 100;
// The current sink's minimum level, readable without a lock.
constinit std::atomic<int> enabledLevel{static_cast<int>(LogLevel::info)};

std::shared_ptr<LogSink> sinkForWriting() {
    std::lock_guard lock(sinkMutex());
    return currentSink();
}

void writeToSink(LogSink& sink, const LogRecord& record) {
    if (record.level >= sink.minimumLevel()) {
        sink.write(record);
    }
}

// Lines from threads that must not wait: a bounded queue, drained by one writer thread. Its
// lock is held only to append or to swap the queue, never across a write.
class LogHandOff {
  public:
    static constexpr std::size_t kCapacity = 256;

    static LogHandOff& instance() {
        // Never destroyed: the writer may be stuck on a stalled stream when the process exits.
        static auto* handOff = new LogHandOff;
        return *handOff;
    }

    void push(LogRecord&& record) {
        std::unique_lock lock(mutex_);
        if (pending_.size() >= kCapacity) {
            // Counted under the lock, so the writer's next batch reports it.
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        pending_.push_back(std::move(record));
        ++pushed_;
        // Only a waiting writer needs the (system-call) wake-up.
        const bool wake = std::exchange(writerWaiting_, false);
        lock.unlock();
        if (wake) {
            wake_.notify_one();
        }
    }

    void flush() {
        std::unique_lock lock(mutex_);
        const std::uint64_t target = pushed_;
        flushed_.wait(lock, [&] { return written_ >= target; });
    }

  private:
    LogHandOff() {
        pending_.reserve(kCapacity);
        writing_.reserve(kCapacity);
        writer_ = std::thread([this] { drain(); });
        writer_.detach();
    }

    void drain() {
        for (;;) {
            std::unique_lock lock(mutex_);
            if (pending_.empty()) {
                writerWaiting_ = true;
                wake_.wait(lock, [&] { return !pending_.empty(); });
            }
            writerWaiting_ = false;
            writing_.swap(pending_);
            lock.unlock();

            if (std::shared_ptr<LogSink> sink = sinkForWriting()) {
                for (const LogRecord& record : writing_) {
                    writeToSink(*sink, record);
                }
                if (const std::uint64_t dropped = dropped_.exchange(0)) {
                    constexpr const char* kDropped =
                        "%ld log lines dropped while the log was behind";
                    const LogArg count[] = {LogArg(dropped)};
                    writeToSink(*sink, LogRecord{"Log", LogLevel::defaultLevel, kDropped,
                                                 formatLogMessage(kDropped, count)});
                }
            }
            const std::size_t count = writing_.size();
            writing_.clear();

            lock.lock();
            written_ += count;
            lock.unlock();
            flushed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable flushed_;
    std::vector<LogRecord> pending_;
    std::vector<LogRecord> writing_;  // the writer's own
    bool writerWaiting_ = false;
    std::uint64_t pushed_ = 0;
    std::uint64_t written_ = 0;
    std::atomic<std::uint64_t> dropped_{0};
    std::thread writer_;
};

}  // namespace

std::string_view logLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug:
            return "debug";
        case LogLevel::info:
            return "info";
        case LogLevel::defaultLevel:
            return "default";
        case LogLevel::error:
            return "error";
    }
    return "default";
}

std::string formatLogMessage(std::string_view format, std::span<const LogArg> args) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        Directive directive;
        std::size_t j = i + 1;
        if (j < format.size() && format[j] == '{') {
            const std::size_t close = format.find('}', j);
            if (close == std::string_view::npos) {
                out += format.substr(i);
                break;
            }
            directive.decorator = std::string(format.substr(j + 1, close - j - 1));
            j = close + 1;
        }
        while (j < format.size() &&
               std::string_view("-+ #0123456789.").find(format[j]) != std::string_view::npos) {
            directive.printfFlags += format[j++];
        }
        while (j < format.size() &&
               std::string_view("hlqjzt").find(format[j]) != std::string_view::npos) {
            ++j;
        }
        if (j >= format.size()) {
            out += format.substr(i);
            break;
        }
        directive.letter = format[j];
        i = j;
        if (next >= args.size()) {
            out += "<missing>";
            continue;
        }
        const LogArg& arg = args[next++];
        switch (directive.letter) {
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
                out += renderInteger(arg, directive);
                break;
            case 'f':
            case 'F':
            case 'e':
            case 'g':
                out += renderFloat(arg, directive);
                break;
            default:
                out += renderString(arg);
                break;
        }
    }
    return out;
}

std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink) {
    std::lock_guard lock(sinkMutex());
    enabledLevel.store(sink ? static_cast<int>(sink->minimumLevel()) : kNothingEnabled);
    return std::exchange(currentSink(), std::move(sink));
}

bool logEnabled(LogLevel level) {
    return static_cast<int>(level) >= enabledLevel.load(std::memory_order_relaxed);
}

void writeLog(std::string_view category, LogLevel level, std::string_view format,
              std::span<const LogArg> args, LogDelivery delivery) {
    std::shared_ptr<LogSink> sink = sinkForWriting();
    if (!sink || level < sink->minimumLevel()) {
        return;
    }
    LogRecord record{std::string(category), level, std::string(format),
                     formatLogMessage(format, args)};
    if (delivery == LogDelivery::handOff && sink->mayBlock()) {
        LogHandOff::instance().push(std::move(record));
        return;
    }
    sink->write(record);
}

void flushHandedOffLog() {
    LogHandOff::instance().flush();
}

std::string formatLogLine(const LogRecord& record, std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const std::time_t seconds = system_clock::to_time_t(when);
    const auto millis = duration_cast<milliseconds>(when.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "%s.%03d ", stamp, static_cast<int>(millis));

    std::string line(prefix);
    line += logLevelName(record.level);
    line += " [";
    line += kLogSubsystem;
    line += ':';
    line += record.category;
    line += "] ";
    line += record.message;
    line += '\n';
    return line;
}

void StderrLogSink::write(const LogRecord& record) {
    std::cerr << formatLogLine(record, std::chrono::system_clock::now());
}

void CapturingLogSink::write(const LogRecord& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
}

std::vector<LogRecord> CapturingLogSink::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<std::string> CapturingLogSink::messages(std::string_view category) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const LogRecord& record : records_) {
        if (record.category == category) {
            out.push_back(record.message);
        }
    }
    return out;
}

bool CapturingLogSink::contains(std::string_view category, LogLevel level,
                                std::string_view message) const {
    std::lock_guard lock(mutex_);
    return std::any_of(records_.begin(), records_.end(), [&](const LogRecord& record) {
        return record.category == category && record.level == level && record.message == message;
    });
}

std::size_t CapturingLogSink::count(std::string_view category, std::string_view message) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(records_.begin(), records_.end(), [&](const LogRecord& record) {
            return record.category == category && record.message == message;
        }));
}

void CapturingLogSink::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

ScopedLogCapture::ScopedLogCapture()
    : sink_(std::make_shared<CapturingLogSink>()), previous_(setLogSink(sink_)) {}

ScopedLogCapture::~ScopedLogCapture() {
    setLogSink(previous_);
}

}  // namespace talvo
