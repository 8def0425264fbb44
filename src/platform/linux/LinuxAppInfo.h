#pragma once

#include "shell/AppInfo.h"

namespace talvo {

// What a Linux installation says about itself: the build's version, the distribution and its
// version, and the locale and time zone of the user's environment.
class LinuxAppInfo final : public AppInfo {
  public:
    std::optional<std::string> infoString(const std::string& key) override;
    std::optional<std::string> bundleIdentifier() override;
    std::string platformName() override;
    std::string osVersion() override;
    std::string localeIdentifier() override;
    std::optional<std::string> languageCode() override;
    std::string timeZoneIdentifier() override;
};

// The distribution and its version from the text of os-release: its NAME and VERSION_ID
// ("Debian GNU/Linux 12"), NAME alone for a distribution without versions, empty without a NAME.
std::string osVersionFromOSRelease(const std::string& contents);
// "6.1.0-28-amd64" → "6.1.0"; missing parts count as 0.
std::string versionTriple(const std::string& release);
// "de_DE.UTF-8@euro" → "de_DE"; "C", "POSIX" and "" → "en_US_POSIX".
std::string localeIdentifierFromPOSIX(const std::string& value);

}  // namespace talvo
