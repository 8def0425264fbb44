#pragma once

#include <filesystem>

#include "commands/Preferences.h"
#include "runtime/Json.h"

namespace talvo {

// Preferences in a small JSON file in the user's configuration folder, read once and rewritten
// whole (atomically) on every change. Data values are kept as text.
class FilePreferences final : public Preferences {
  public:
    explicit FilePreferences(std::filesystem::path path);

    std::optional<std::string> data(const std::string& key) override;
    bool boolean(const std::string& key) override;
    void setBoolean(const std::string& key, bool value) override;
    void setData(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;

  private:
    void save();

    std::filesystem::path path_;
    Json values_ = Json::object();
};

}  // namespace talvo
