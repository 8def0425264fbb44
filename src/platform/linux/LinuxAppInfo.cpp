/*
 * Describes the build, the system and the user's locale and time zone from build macros,
 * environment variables and a few system files. The system, locale and zone lookups try their
 * sources in order of preference and end in a fixed fallback. The parsing sits in free functions
 * that work on text alone, which the methods feed with what they read afresh on each call.
 */
#include "platform/linux/LinuxAppInfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace talvo {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? "" : value;
}

// One value of os-release, which is written in shell quoting: "...", '...' or bare, with
// backslash escapes outside single quotes.
std::string unquoted(const std::string& value) {
    std::string text;
    // The quote now open, or 0 outside quotes. Only the same character closes it, so an apostrophe
    // within double quotes is kept as text.
    char quote = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quote == 0 && (c == '"' || c == '\'')) {
            quote = c;
        } else if (c == quote) {
            quote = 0;
        } else if (c == '\\' && quote != '\'' && i + 1 < value.size()) {
            // The escaped character is taken as it is, so \" within double quotes does not close
            // them. A backslash that ends the value stays as text.
            text += value[++i];
        } else {
            text += c;
        }
    }
    return text;
}

}  // namespace

std::string versionTriple(const std::string& release) {
    // For "6.1-rc2" the first pass takes 6 and steps over the dot, the second takes 1 and stops at
    // the dash, and the third part keeps its 0, giving "6.1.0".
    std::string parts[3] = {"0", "0", "0"};
    std::size_t at = 0;
    for (std::string& part : parts) {
        std::size_t end = at;
        while (end < release.size() && std::isdigit(static_cast<unsigned char>(release[end]))) {
            ++end;
        }
        if (end == at) {
            break;
        }
        part = release.substr(at, end - at);
        if (end >= release.size() || release[end] != '.') {
            break;
        }
        at = end + 1;
    }
    return parts[0] + "." + parts[1] + "." + parts[2];
}

std::string localeIdentifierFromPOSIX(const std::string& value) {
    const std::string name = value.substr(0, value.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") {
        return "en_US_POSIX";
    }
    return name;
}

std::optional<std::string> LinuxAppInfo::infoString(const std::string& key) {
    if (key == "CFBundleShortVersionString") {
        return TALVO_VERSION;
    }
    if (key == "CFBundleVersion") {
        return TALVO_BUILD_NUMBER;
    }
    return std::nullopt;
}

std::optional<std::string> LinuxAppInfo::bundleIdentifier() {
    return "app.talvo.desktop";
}

std::string LinuxAppInfo::platformName() {
    return "linux";
}

std::string osVersionFromOSRelease(const std::string& contents) {
    std::string name;
    std::string version;
    std::istringstream lines(contents);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos || line.starts_with('#')) {
            continue;
        }
        const std::string key = line.substr(0, equals);
        if (key == "NAME") {
            name = unquoted(line.substr(equals + 1));
        } else if (key == "VERSION_ID") {
            version = unquoted(line.substr(equals + 1));
        }
    }
    if (name.empty() || version.empty()) {
        return name;
    }
    return name + " " + version;
}

std::string LinuxAppInfo::osVersion() {
    // Where the system describes itself: /etc first, the vendor's copy in /usr otherwise.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream file(path);
        std::ostringstream contents;
        // A file that did not open leaves the text empty, so the description is empty too and the
        // next path is tried.
        contents << file.rdbuf();
        if (std::string described = osVersionFromOSRelease(contents.str()); !described.empty()) {
            return described;
        }
    }
    utsname name{};
    return uname(&name) == 0 ? "Linux " + versionTriple(name.release) : "Linux";
}

std::string LinuxAppInfo::localeIdentifier() {
    // The POSIX order: LC_ALL overrides the category, which overrides LANG. An empty variable
    // counts as unset.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const std::string value = environment(variable); !value.empty()) {
            return localeIdentifierFromPOSIX(value);
        }
    }
    return localeIdentifierFromPOSIX("");
}

std::optional<std::string> LinuxAppInfo::languageCode() {
    const std::string locale = localeIdentifier();
    // "de_DE" gives "de" and the "en_US_POSIX" fallback gives "en"; a locale without an underscore
    // is returned whole.
    return locale.substr(0, locale.find('_'));
}

std::string LinuxAppInfo::timeZoneIdentifier() {
    std::string zone = environment("TZ");
    // TZ may carry a leading colon, as in ":Europe/Berlin", which is no part of the zone's name.
    if (!zone.empty() && zone.front() == ':') {
        zone.erase(0, 1);
    }
    // An absolute path names a file rather than a zone, so it falls through to the system's own
    // setting.
    if (!zone.empty() && zone.front() != '/') {
        return zone;
    }
    if (std::ifstream file("/etc/timezone"); file && std::getline(file, zone) && !zone.empty()) {
        return zone;
    }
    char target[PATH_MAX] = {};
    // readlink adds no terminator and returns -1 when the path is not a link, so the text is built
    // from the returned length.
    const ssize_t length = readlink("/etc/localtime", target, sizeof target - 1);
    const std::string path =
        length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "";
    if (const std::size_t at = path.find("zoneinfo/"); at != std::string::npos) {
        // 9 is the length of "zoneinfo/", so "/usr/share/zoneinfo/Europe/Berlin" gives
        // "Europe/Berlin".
        return path.substr(at + 9);
    }
    return "UTC";
}

}  // namespace talvo
