/*
 * Writes log records to a file of capped size, and fans records out to two sinks. Under one mutex,
 * a record is formatted, measured against a running byte count, given a fresh file if it would not
 * fit, and appended. A negative descriptor means there is no file: writes then return at once, and
 * nothing tries to open it again.
 */
#include "platform/linux/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/linux/XdgDirectories.h"

namespace talvo {

namespace {

std::string systemError(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// Creates `folder` and whatever is missing above it, each only the user can open. Returns the
// error number, or 0.
int makeFolder(const std::filesystem::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    }
    if (errno != ENOENT) {
        return errno;
    }
    // Climbs until it meets a folder that exists, then creates the missing ones on the way back
    // down. A folder that was already there keeps its mode.
    const std::filesystem::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder) {
        if (const int error = makeFolder(parent)) {
            return error;
        }
    }
    if (::mkdir(folder.c_str(), 0700) != 0) {
        // EEXIST means it was created since the stat above, which serves as well.
        return errno == EEXIST ? 0 : errno;
    }
    // mkdir's mode passes through the umask; the folder's must not.
    ::chmod(folder.c_str(), 0700);
    return 0;
}

std::filesystem::path oldFile(const std::filesystem::path& path, int number) {
    return path.string() + "." + std::to_string(number);
}

}  // namespace

std::filesystem::path logDirectory(const std::map<std::string, std::string>& environment) {
    return xdgDirectory(environment, "XDG_STATE_HOME", ".local/state");
}

LogFileSink::LogFileSink(std::filesystem::path directory, LogLevel minimum, std::uintmax_t maxBytes,
                         int keep)
    : directory_(std::move(directory)),
      path_(directory_ / "talvo.log"),
      minimum_(minimum),
      maxBytes_(maxBytes),
      keep_(std::max(keep, 0)) {
    std::lock_guard lock(mutex_);
    if (const int error = makeFolder(directory_)) {
        noteProblem(systemError("cannot create the log folder " + directory_.string(), error));
        return;
    }
    open(false);
}

LogFileSink::~LogFileSink() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void LogFileSink::write(const LogRecord& record) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) {
        return;
    }
    // Stamped under the lock, so lines from different threads stay in time order.
    const std::string line = formatLogLine(record, std::chrono::system_clock::now());
    // An empty file takes a line of any length, since rotating would gain no room. With a cap of
    // 100 and 90 bytes written, a line of 10 still fits and one of 11 rotates.
    if (size_ > 0 && size_ + line.size() > maxBytes_) {
        rotate();
        if (fd_ < 0) {
            return;
        }
    }
    append(line);
}

std::optional<std::string> LogFileSink::problem() const {
    std::lock_guard lock(mutex_);
    return problem_;
}

void LogFileSink::open(bool truncate) {
    // O_CLOEXEC keeps the descriptor out of programs started from this one.
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    fd_ = ::open(path_.c_str(), flags, 0600);
    if (fd_ < 0) {
        noteProblem(systemError("cannot open the log file " + path_.string(), errno));
        return;
    }
    struct stat info {};
    // Counting starts from the bytes already there, so the cap holds across runs.
    size_ = ::fstat(fd_, &info) == 0 ? static_cast<std::uintmax_t>(info.st_size) : 0;
}

void LogFileSink::rotate() {
    ::close(fd_);
    fd_ = -1;
    bool movedAside = true;
    if (keep_ == 0) {
        movedAside = ::unlink(path_.c_str()) == 0 || errno == ENOENT;
    } else {
        // Renaming onto the oldest kept file deletes it.
        for (int number = keep_ - 1; number >= 1; --number) {
            ::rename(oldFile(path_, number).c_str(), oldFile(path_, number + 1).c_str());
        }
        // With three kept, the loop has moved .2 to .3 and then .1 to .2, which frees .1 for the
        // live file. Counting upwards would overwrite .2 before it had moved. The loop ignores
        // failures, as an old file may not exist yet.
        movedAside = ::rename(path_.c_str(), oldFile(path_, 1).c_str()) == 0;
    }
    if (!movedAside) {
        noteProblem(
            systemError("cannot move the full log file " + path_.string() + " aside", errno));
    }
    // A file that could not be moved aside is started over: the cap on the disk the log takes
    // matters more than its oldest lines.
    open(!movedAside);
}

void LogFileSink::append(const std::string& line) {
    // One call may take only part of the line, so the loop goes on from where it stopped. An
    // interrupted call wrote nothing and is repeated.
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            noteProblem(
                systemError("cannot write the log file " + path_.string(), n == 0 ? EIO : errno));
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // The bytes of a line cut short by an error count too, since they are in the file.
    size_ += written;
}

void LogFileSink::noteProblem(std::string problem) {
    if (!problem_) {
        problem_ = std::move(problem);
    }
}

TeeLogSink::TeeLogSink(std::shared_ptr<LogSink> first, std::shared_ptr<LogSink> second)
    : first_(std::move(first)), second_(std::move(second)) {}

void TeeLogSink::write(const LogRecord& record) {
    for (LogSink* sink : {first_.get(), second_.get()}) {
        // The tee's own minimum is the lower of the two, so a record may be below what one sink
        // wants. With minimums 1 and 3, a record at level 2 goes to the first alone.
        if (record.level >= sink->minimumLevel()) {
            sink->write(record);
        }
    }
}

LogLevel TeeLogSink::minimumLevel() const {
    return std::min(first_->minimumLevel(), second_->minimumLevel());
}

bool TeeLogSink::mayBlock() const {
    // Both sinks are written in turn on the caller's thread, so one that blocks is enough to hold
    // it up.
    return first_->mayBlock() || second_->mayBlock();
}

}  // namespace talvo
