#pragma once

#include <optional>
#include <string>

namespace talvo {

// What the installation says about itself.
class AppInfo {
  public:
    virtual ~AppInfo() = default;
    // An entry of the application's information, e.g. "CFBundleShortVersionString"; none when
    // missing.
    virtual std::optional<std::string> infoString(const std::string& key) = 0;
    virtual std::optional<std::string> bundleIdentifier() = 0;
    // The operating system as usage events name it: "macos", "linux", "windows".
    virtual std::string platformName() = 0;
    // Major, minor and patch numbers joined by ".".
    virtual std::string osVersion() = 0;
    virtual std::string localeIdentifier() = 0;
    virtual std::optional<std::string> languageCode() = 0;
    virtual std::string timeZoneIdentifier() = 0;
};

}  // namespace talvo
