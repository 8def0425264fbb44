#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace talvo {

class X11Connection;

// Reads every format of the CLIPBOARD selection over a connection of its own, so that a slow or
// silent owner costs the caller's thread, never the thread that serves the application's
// windows. Formats are named as Qt names them (the string targets read as "text/plain"); the
// selection protocol's own targets are left out. Whatever the owner has not handed over within
// the time limit, or would take the formats read past the byte budget, is skipped and named in
// the log. Made on the main thread; then one read at a time, on any thread.
class X11ClipboardReader {
  public:
    using Formats = std::vector<std::pair<std::string, std::optional<std::string>>>;

    static constexpr std::chrono::milliseconds kTimeLimit{1000};
    static constexpr std::size_t kByteBudget = 64U * 1024U * 1024U;

    explicit X11ClipboardReader(std::chrono::milliseconds timeLimit = kTimeLimit,
                                std::size_t byteBudget = kByteBudget);
    ~X11ClipboardReader();
    X11ClipboardReader(const X11ClipboardReader&) = delete;
    X11ClipboardReader& operator=(const X11ClipboardReader&) = delete;

    // The formats with their bytes (none for a format the owner refused), an empty list for an
    // empty clipboard; none when the owner did not say what it holds in time, or there is no X
    // server to ask.
    std::optional<Formats> read();

  private:
    struct Session;
    std::chrono::milliseconds timeLimit_;
    std::size_t byteBudget_;
    std::unique_ptr<X11Connection> connection_;
    unsigned long window_ = 0;
};

}  // namespace talvo
