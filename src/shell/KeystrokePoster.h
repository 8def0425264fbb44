#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "input/KeyCodes.h"

namespace talvo {

// The focused window's class as the window system names it (on X11, WM_CLASS's two names).
struct WindowClass {
    std::string instance;
    std::string className;
};

// Posts synthetic key events into the user's session. Main thread only.
class KeystrokePoster {
  public:
    virtual ~KeystrokePoster() = default;
    // Creates the key-down and key-up events of `keyCode` carrying exactly `flags`, then posts
    // both; false, with nothing posted, when either cannot be created.
    virtual bool postKeystroke(KeyCode keyCode, std::uint64_t flags) = 0;
    // The class of the window that has the keyboard focus, none when it cannot be told.
    virtual std::optional<WindowClass> focusedWindowClass() { return std::nullopt; }
};

}  // namespace talvo
