#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "shell/KeystrokePoster.h"

struct zwp_virtual_keyboard_v1;

namespace talvo {

class WaylandConnection;

// The window that has the keyboard focus, as a compositor's IPC tells it.
struct FocusedWindow {
    WindowClass windowClass;
    // A window of an X11 application, through XWayland.
    bool xwayland = false;
};

// Types the paste keystroke into the focused window of a wlroots compositor, through a virtual
// keyboard of Talvo's own (the virtual-keyboard protocol). The keyboard has a keymap of its own,
// so the user's layout never changes which key is sent, and modifiers of its own, so keys the
// user still holds on theirs never join the keystroke. The core's Command flag is Control here.
// Main thread only.
class WaylandKeystrokePoster final : public KeystrokePoster {
  public:
    // `focused` tells the focused window, as the compositor's IPC knows it.
    explicit WaylandKeystrokePoster(
        std::function<std::optional<FocusedWindow>()> focused = nullptr);
    ~WaylandKeystrokePoster() override;
    WaylandKeystrokePoster(const WaylandKeystrokePoster&) = delete;
    WaylandKeystrokePoster& operator=(const WaylandKeystrokePoster&) = delete;

    // V and Insert only, with Control, Shift or both; false, with nothing posted, for any other
    // key, where the compositor offers no virtual keyboard, or into a Wayland window.
    bool postKeystroke(KeyCode keyCode, std::uint64_t flags) override;
    std::optional<WindowClass> focusedWindowClass() override;

    // Whether the compositor offers virtual keyboards.
    bool available();

  private:
    bool connect();
    void disconnect();

    std::function<std::optional<FocusedWindow>()> focused_;
    std::unique_ptr<WaylandConnection> connection_;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    bool unavailableLogged_ = false;
};

}  // namespace talvo
