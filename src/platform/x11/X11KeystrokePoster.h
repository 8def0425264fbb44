#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/TextInjector.h"
#include "platform/x11/X11Support.h"

namespace talvo {

// Types keystrokes into the focused window with XTest, on an X connection of its own. The core's
// Command-V becomes Control+V, and Control+Shift+V when the focused window belongs to a terminal,
// where Control+V means something else. Main thread only.
class X11KeystrokePoster final : public KeystrokePoster {
  public:
    // `terminalClasses`: WM_CLASS names (instance or class, any case) of terminal windows.
    explicit X11KeystrokePoster(
        std::vector<std::string> terminalClasses = defaultTerminalClasses());
    ~X11KeystrokePoster() override;
    X11KeystrokePoster(const X11KeystrokePoster&) = delete;
    X11KeystrokePoster& operator=(const X11KeystrokePoster&) = delete;

    // Letters and digits only; false, with nothing posted, for any other key, or without a display
    // or XTest.
    bool postKeystroke(KeyCode keyCode, std::uint64_t flags) override;

    // Whether keystrokes can be posted at all.
    bool hasXTest();

    void setTerminalClasses(std::vector<std::string> terminalClasses);
    static std::vector<std::string> defaultTerminalClasses();

  private:
    bool connect();
    bool focusIsTerminal();

    std::unique_ptr<X11Connection> connection_;
    bool xTest_ = false;
    // Whether the last attempt to connect failed, so the failure is logged once.
    bool unavailableLogged_ = false;
    std::vector<std::string> terminalClasses_;  // lower case
};

}  // namespace talvo
