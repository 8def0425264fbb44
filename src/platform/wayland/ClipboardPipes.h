#pragma once

#include <optional>
#include <string>

#include "shell/Clipboard.h"

namespace talvo {

// The pipes another application reads a clipboard format from, or writes one into, wherever the
// desktop hands them over (data control, a remote desktop session).

// The format clipboard managers read to keep an entry out of their history.
inline constexpr const char* kPasswordManagerHint = "x-kde-passwordManagerHint";

// Plain text in the formats Wayland's and X11's applications ask for.
ClipboardItem textFormats(const std::string& text);

// Writes `bytes` to `fd` for a reading application, which may close its end early or stop
// reading: after `kWriteTimeoutMs` without progress it is given up, so that one stalled reader
// never holds the writer. Whether all was written. Does not close `fd`.
inline constexpr int kWriteTimeoutMs = 2000;
bool writeAll(int fd, const std::string& bytes);

// A format larger than this is not kept: it is named in the log and not put back.
inline constexpr std::size_t kMaxFormatBytes = 64U << 20U;

// Reads `fd` to its end, waiting at most `timeoutMs` in all; none when the writer did not finish
// in time or wrote more than `kMaxFormatBytes`. Closes `fd`.
std::optional<std::string> readAll(int fd, int timeoutMs);

}  // namespace talvo
