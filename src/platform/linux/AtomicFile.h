#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "runtime/Error.h"

namespace talvo {

// Replaces the file at `path` with `contents`: written to a new file beside it with `mode`,
// flushed to disk, then renamed over the old one, so a crash leaves the old file or the new one,
// never half of either. Creates the folder (with `folderMode`) when missing.
Expected<Done> replaceFileAtomically(const std::filesystem::path& path, const std::string& contents,
                                     mode_t mode, mode_t folderMode);

}  // namespace talvo
