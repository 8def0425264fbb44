#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/x11/X11Support.h"
#include "shell/KeystrokePoster.h"

namespace talvo {

// Types keystrokes into the focused window with XTest, on an X connection of its own, and tells
// the focused window's class. The core's Command flag is Control here. Main thread only.
class X11KeystrokePoster final : public KeystrokePoster {
  public:
    X11KeystrokePoster();
    ~X11KeystrokePoster() override;
    X11KeystrokePoster(const X11KeystrokePoster&) = delete;
    X11KeystrokePoster& operator=(const X11KeystrokePoster&) = delete;

    // Letters, digits and Insert only; false, with nothing posted, for any other key, or without
    // a display or XTest.
    bool postKeystroke(KeyCode keyCode, std::uint64_t flags) override;
    // WM_CLASS of the focused window, or of its nearest ancestor that has one.
    std::optional<WindowClass> focusedWindowClass() override;

    // Whether keystrokes can be posted at all.
    bool hasXTest();

  private:
    bool connect();
    // The X key that types `keysym` in the active layout group, a spare key mapped to it when
    // none does; 0 when there is neither.
    unsigned keyFor(unsigned long keysym);

    std::unique_ptr<X11Connection> connection_;
    bool xTest_ = false;
    // Whether the last attempt to connect failed, so the failure is logged once.
    bool unavailableLogged_ = false;
    // Spare keys this poster mapped, by the symbol they type.
    std::map<unsigned long, unsigned> spareKeys_;
};

}  // namespace talvo
