#pragma once

#include "shell/Workspace.h"

namespace talvo {

// Opens URLs with the desktop's handler (xdg-open and the browser it names), and the desktop's
// settings programs. Main thread only.
class QtWorkspace final : public Workspace {
  public:
    bool openURL(const std::string& url) override;
    // The desktop's own sound or keyboard settings where we know them, else our help page.
    void openSettings(SettingsPage page) override;
};

}  // namespace talvo
