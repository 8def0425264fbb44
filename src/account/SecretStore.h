#pragma once

#include <optional>
#include <string>

#include "runtime/Error.h"

namespace talvo {

// Where the account session is kept between runs: the platform's credential store. Values are
// secrets; implementations never log them. Main thread only.
class SecretStore {
  public:
    virtual ~SecretStore() = default;
    // The value stored under `key`, or none.
    virtual Expected<std::optional<std::string>> read(const std::string& key) = 0;
    virtual Expected<Done> write(const std::string& key, const std::string& value) = 0;
    // Succeeds also when nothing was stored.
    virtual Expected<Done> erase(const std::string& key) = 0;
};

}  // namespace talvo
