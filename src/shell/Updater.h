#pragma once

namespace talvo {

// The software-update framework's controller.
class Updater {
  public:
    virtual ~Updater() = default;
    virtual void checkForUpdates() = 0;
};

}  // namespace talvo
