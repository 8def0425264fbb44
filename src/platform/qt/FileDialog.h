#pragma once

#include <optional>
#include <string>

#include "runtime/Task.h"

namespace talvo {

// The desktop's file dialog, shown without a nested event loop so the main queue runs while it
// is open: the path the user chose, or none when they cancelled. `saving` asks where to write
// (starting at `start`, a file name offered in the home folder); otherwise which existing file to
// read.
Task<std::optional<std::string>> askForFile(std::string title, std::string start, bool saving);

}  // namespace talvo
