/*
 * Resolves the application's folder from the environment map it is handed, without reading the
 * process environment itself.
 */
#include "platform/linux/XdgDirectories.h"

namespace talvo {

std::filesystem::path xdgDirectory(const std::map<std::string, std::string>& environment,
                                   const std::string& variable,
                                   const std::string& fallbackUnderHome) {
    if (auto xdg = environment.find(variable); xdg != environment.end() && !xdg->second.empty() &&
                                               std::filesystem::path(xdg->second).is_absolute()) {
        return std::filesystem::path(xdg->second) / "talvo";
    }
    auto home = environment.find("HOME");
    // With HOME missing or empty the result is relative to the working directory: a fallback of
    // ".config" gives "./.config/talvo".
    const std::string base =
        home != environment.end() && !home->second.empty() ? home->second : ".";
    return std::filesystem::path(base) / fallbackUnderHome / "talvo";
}

}  // namespace talvo
