/*
 * Holds strings and booleans in two separate maps, so one key can carry a value of each kind at
 * once. Both maps are public, so a test can seed or inspect them without going through the
 * interface.
 */
#pragma once

#include <map>
#include <optional>
#include <string>

#include "commands/Preferences.h"

namespace talvo::testing {

// Preferences kept in memory for one test.
class MemoryPreferences final : public Preferences {
  public:
    std::map<std::string, std::string> dataValues;
    std::map<std::string, bool> booleans;
    std::optional<std::string> data(const std::string& key) override {
        auto found = dataValues.find(key);
        return found == dataValues.end() ? std::nullopt : std::optional(found->second);
    }
    // A missing key reads as false and cannot be told apart from a stored false.
    bool boolean(const std::string& key) override {
        auto found = booleans.find(key);
        return found != booleans.end() && found->second;
    }
    void setBoolean(const std::string& key, bool value) override { booleans[key] = value; }
    void setData(const std::string& key, const std::string& value) override {
        dataValues[key] = value;
    }
    // Clears the key in both maps, whichever kind it held; erasing an absent key does nothing.
    void remove(const std::string& key) override {
        dataValues.erase(key);
        booleans.erase(key);
    }
};

}  // namespace talvo::testing
