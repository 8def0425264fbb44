#include "runtime/Log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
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

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<LogSink>& currentSink() {
    static std::shared_ptr<LogSink> sink = std::make_shared<StderrLogSink>(LogLevel::info);
    return sink;
}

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
    return std::exchange(currentSink(), std::move(sink));
}

void writeLog(std::string_view category, LogLevel level, std::string_view format,
              std::span<const LogArg> args) {
    std::shared_ptr<LogSink> sink;
    {
        std::lock_guard lock(sinkMutex());
        sink = currentSink();
    }
    if (!sink) {
        return;
    }
    sink->write(LogRecord{std::string(category), level, std::string(format),
                          formatLogMessage(format, args)});
}

void StderrLogSink::write(const LogRecord& record) {
    if (record.level < minimum_) {
        return;
    }
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char line[64];
    std::snprintf(line, sizeof line, "%s.%03d", stamp, static_cast<int>(millis));
    std::lock_guard lock(mutex_);
    std::cerr << line << ' ' << logLevelName(record.level) << " [" << kLogSubsystem << ':'
              << record.category << "] " << record.message << '\n';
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
