#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace talvo {

// Talvo's folder under an XDG base directory: `$<variable>/talvo` when the variable holds an
// absolute path (XDG asks that a relative one be ignored), else `~/<fallbackUnderHome>/talvo`.
std::filesystem::path xdgDirectory(const std::map<std::string, std::string>& environment,
                                   const std::string& variable,
                                   const std::string& fallbackUnderHome);

}  // namespace talvo
