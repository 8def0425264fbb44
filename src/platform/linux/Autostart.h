#pragma once

#include <filesystem>
#include <string>

#include "runtime/Error.h"

namespace talvo {

// Starting Talvo when the user logs in: an entry in the XDG autostart folder, written when the
// setting is turned on and removed when it is turned off.
class AutostartEntry {
  public:
    // `folder` is $XDG_CONFIG_HOME/autostart; `program` the path the session starts.
    AutostartEntry(std::filesystem::path folder, std::string program);

    bool enabled() const;
    Expected<Done> setEnabled(bool enabled);

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    std::string program_;
};

// `argument` as one argument of a desktop entry's Exec line: quoted when it must be, with the
// characters the format reserves escaped, so a path with spaces or quotes starts that path.
std::string desktopEntryArgument(const std::string& argument);

}  // namespace talvo
