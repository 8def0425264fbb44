#pragma once

#include <optional>
#include <string>

#include "runtime/Error.h"
#include "runtime/Task.h"

namespace talvo {

// Where the account session is kept between runs: the platform's credential store. Values are
// secrets; implementations never log them. Operations complete in the order they were started.
// Main thread only; a store that blocks (a keyring behind D-Bus may ask the user to unlock it)
// does so off the main thread.
class SecretStore {
  public:
    virtual ~SecretStore() = default;
    // The value stored under `key`, or none.
    virtual Task<Expected<std::optional<std::string>>> read(std::string key) = 0;
    virtual Task<Expected<Done>> write(std::string key, std::string value) = 0;
    // Succeeds also when nothing was stored.
    virtual Task<Expected<Done>> erase(std::string key) = 0;
};

}  // namespace talvo
