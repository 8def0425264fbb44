#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/Log.h"

namespace talvo {

// $XDG_STATE_HOME/talvo, or ~/.local/state/talvo.
std::filesystem::path logDirectory(const std::map<std::string, std::string>& environment);

// Appends lines to <directory>/talvo.log, a file only the user can read, in a folder only the user
// can open. A line that would take the file past `maxBytes` first moves it to talvo.log.1 (and
// talvo.log.1 to .2 and so on, the oldest beyond `keep` deleted), so every line lands whole in
// one file. When the file cannot be opened the sink writes nothing and `problem()` says why; the
// program runs on without its log file.
class LogFileSink final : public LogSink {
  public:
    static constexpr std::uintmax_t kDefaultMaxBytes = 1024 * 1024;
    static constexpr int kDefaultKeep = 3;

    LogFileSink(std::filesystem::path directory, LogLevel minimum,
                std::uintmax_t maxBytes = kDefaultMaxBytes, int keep = kDefaultKeep);
    ~LogFileSink() override;
    LogFileSink(const LogFileSink&) = delete;
    LogFileSink& operator=(const LogFileSink&) = delete;

    void write(const LogRecord& record) override;
    LogLevel minimumLevel() const override { return minimum_; }
    bool mayBlock() const override { return true; }

    // The first thing that went wrong with the file, if anything did.
    std::optional<std::string> problem() const;
    const std::filesystem::path& path() const { return path_; }

  private:
    // These run with the lock held.
    void open(bool truncate);
    void rotate();
    void append(const std::string& line);
    void noteProblem(std::string problem);

    const std::filesystem::path directory_;
    const std::filesystem::path path_;
    const LogLevel minimum_;
    const std::uintmax_t maxBytes_;
    const int keep_;

    mutable std::mutex mutex_;
    int fd_ = -1;
    std::uintmax_t size_ = 0;
    std::optional<std::string> problem_;
};

// Hands each line to two sinks (standard error and the log file), each taking only the levels it
// wants.
class TeeLogSink final : public LogSink {
  public:
    TeeLogSink(std::shared_ptr<LogSink> first, std::shared_ptr<LogSink> second);

    void write(const LogRecord& record) override;
    LogLevel minimumLevel() const override;
    bool mayBlock() const override;

  private:
    std::shared_ptr<LogSink> first_;
    std::shared_ptr<LogSink> second_;
};

}  // namespace talvo
