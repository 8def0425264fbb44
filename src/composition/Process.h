#pragma once

#include <signal.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "net/ServiceConfiguration.h"
#include "runtime/Error.h"

namespace talvo {

using Environment = std::map<std::string, std::string>;

// The process's environment variables.
Environment environmentVariables();

// $XDG_CONFIG_HOME/talvo and $XDG_DATA_HOME/talvo's bases.
std::filesystem::path configDirectory(const Environment& environment);
std::filesystem::path dataDirectory(const Environment& environment);

// What every run does before it composes anything: log lines to standard error and a rotated
// file, texts in this desktop's words, and the services' configuration from the settings file and
// the environment (an error when it cannot be used).
Expected<ServiceConfiguration> prepareProcess(const Environment& environment);

// Termination signals, taken by a thread of their own: blocked before any other thread starts,
// so that every thread inherits the mask, then waited for; `stop` runs on that thread when one
// comes.
class TerminationWaiter {
  public:
    TerminationWaiter();
    ~TerminationWaiter();
    TerminationWaiter(const TerminationWaiter&) = delete;
    TerminationWaiter& operator=(const TerminationWaiter&) = delete;

    void start(std::function<void()> stop);
    // The application ended for another reason: releases the waiting thread quietly.
    void release();

  private:
    sigset_t signals_;
    std::thread waiter_;
    bool released_ = false;
};

}  // namespace talvo
