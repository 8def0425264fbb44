#pragma once

#include "ui/PermissionStatus.h"

namespace talvo {

// Opens URLs with the desktop's handler (xdg-open and the browser it names). Main thread only.
class QtWorkspace final : public Workspace {
  public:
    void openURL(const std::string& url) override;
};

}  // namespace talvo
