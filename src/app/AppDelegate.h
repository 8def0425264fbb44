#pragma once

#include <memory>

#include "app/AppController.h"
#include "shell/ProcessActivity.h"

namespace talvo {

// The application delegate: creates the controller for the life of the process and, once the
// platform has finished launching, keeps the process awake for the hotkey and starts it.
class AppDelegate {
  public:
    static constexpr const char* kActivityReason = "Listening for dictation hotkey";

    AppDelegate(AppEnvironment environment, AppComponents components, ProcessActivity& activity);

    void applicationDidFinishLaunching();

    AppController& controller() { return *controller_; }
    const std::shared_ptr<AppController>& sharedController() const { return controller_; }
    bool napInhibited() const { return napInhibitor_ != nullptr; }

  private:
    std::shared_ptr<AppController> controller_;
    ProcessActivity& activity_;
    // Never ended: the activity lasts as long as the process.
    std::shared_ptr<void> napInhibitor_;
};

}  // namespace talvo
