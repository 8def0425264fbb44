#pragma once

#include <functional>
#include <string>

#include "runtime/Error.h"

namespace talvo {

// The user's service manager: the programs installed to run for this user in the background
// (systemd's user instance on Linux). Answers arrive on the main queue.
class UserServices {
  public:
    virtual ~UserServices() = default;
    // Whether the manager knows `unit`: its file is installed for this user or for everyone.
    // False when there is no manager to ask.
    virtual void isInstalled(const std::string& unit, std::function<void(bool)> done) = 0;
    // Asks the manager to start `unit`; the outcome is the manager's acceptance of the job, not
    // the program being ready.
    virtual void start(const std::string& unit, std::function<void(Expected<Done>)> done) = 0;
};

}  // namespace talvo
