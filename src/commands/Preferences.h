#pragma once

#include <optional>
#include <string>

namespace talvo {

// The user's preferences store: named values that outlive the process. Main thread only.
class Preferences {
  public:
    virtual ~Preferences() = default;
    // A data value (bytes), or none when the key holds none.
    virtual std::optional<std::string> data(const std::string& key) = 0;
    // A Boolean value; false when the key holds none.
    virtual bool boolean(const std::string& key) = 0;
    virtual void setBoolean(const std::string& key, bool value) = 0;
    virtual void setData(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;
};

}  // namespace talvo
