/*
 * Moves clipboard bytes through pipes without letting the application at the other end hold the
 * caller for long. Writing limits each stall, while reading limits the whole transfer and its
 * size. Text goes out as one copy of the same bytes under each of five type names.
 */
#include "platform/wayland/ClipboardPipes.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("Clipboard");

}  // namespace

ClipboardItem textFormats(const std::string& text) {
    ClipboardItem formats;
    for (const char* type :
         {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT", "STRING"}) {
        formats.emplace_back(type, text);
    }
    return formats;
}

// The pipe is made non-blocking first: otherwise write itself would block on a full pipe, and the
// poll with its timeout would not be reached.
bool writeAll(int fd, const std::string& bytes) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A full pipe gets a fresh 2000 ms each time, so a slow reader that keeps taking bytes is
        // served to the end.
        pollfd writable{fd, POLLOUT, 0};
        if (written < 0 && errno == EAGAIN && ::poll(&writable, 1, kWriteTimeoutMs) > 0 &&
            (writable.revents & POLLOUT) != 0) {
            continue;
        }
        kLog.error("a reader of the clipboard stopped reading: its copy is cut short");
        return false;
    }
    return true;
}

std::optional<std::string> readAll(int fd, int timeoutMs) {
    std::string bytes;
    // One deadline covers all rounds: with 1000 ms given and 400 ms used, the next poll waits at
    // most 600 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[65536];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
            ::close(fd);
            return std::nullopt;
        }
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        // Tested before appending, so exactly 64 MB is still kept and one byte more is not.
        if (bytes.size() + static_cast<std::size_t>(got) > kMaxFormatBytes) {
            kLog.notice("a clipboard format is larger than %ld MB: not kept",
                        static_cast<long>(kMaxFormatBytes >> 20U));
            ::close(fd);
            return std::nullopt;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

}  // namespace talvo
