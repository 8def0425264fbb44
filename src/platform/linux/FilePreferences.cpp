/*
 * Keeps the preferences in memory as one JSON object, which the constructor fills and the getters
 * answer from without going back to disk. The setters change that object first and then write it
 * out whole, so after a failed save the new value still holds until the program ends. Nothing here
 * locks, so calls must not overlap.
 */
#include "platform/linux/FilePreferences.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "platform/linux/AtomicFile.h"
#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("Preferences");

}  // namespace

FilePreferences::FilePreferences(std::filesystem::path path) : path_(std::move(path)) {
    std::ifstream file(path_);
    if (!file) {
        return;
    }
    // With exceptions off, bad text or an empty file gives a discarded value, which fails the
    // object test below.
    Json stored =
        Json::parse(std::string(std::istreambuf_iterator<char>(file), {}), nullptr, false);
    if (stored.is_object()) {
        values_ = std::move(stored);
    } else {
        // Kept aside rather than overwritten: the user may want it back.
        kLog.error("%{public}s is not a JSON object; starting from empty preferences",
                   path_.string());
        // The error code overload keeps a failed rename from throwing out of the constructor.
        std::error_code ignored;
        std::filesystem::rename(path_, path_.string() + ".unreadable", ignored);
    }
}

std::optional<std::string> FilePreferences::data(const std::string& key) {
    auto found = values_.find(key);
    if (found == values_.end()) {
        return std::nullopt;
    }
    if (found->is_string()) {
        return found->get<std::string>();
    }
    // A list or a table written into the file by hand is its JSON text.
    if (found->is_array() || found->is_object()) {
        return found->dump();
    }
    // A boolean, number or null is not data, so it reads as if the key were absent.
    return std::nullopt;
}

bool FilePreferences::boolean(const std::string& key) {
    auto found = values_.find(key);
    return found != values_.end() && found->is_boolean() && found->get<bool>();
}

void FilePreferences::setBoolean(const std::string& key, bool value) {
    values_[key] = value;
    save();
}

void FilePreferences::setData(const std::string& key, const std::string& value) {
    values_[key] = value;
    save();
}

void FilePreferences::remove(const std::string& key) {
    // Removing an absent key leaves the file untouched.
    if (values_.erase(key) > 0) {
        save();
    }
}

void FilePreferences::save() {
    const Expected<Done> saved = replaceFileAtomically(
        path_, values_.dump(2) + "\n", S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH, S_IRWXU);
    if (!saved) {
        kLog.error("preferences not saved: %{public}s", saved.error().description);
    }
}

}  // namespace talvo
