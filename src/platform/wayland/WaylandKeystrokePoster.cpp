/*
 * Sends paste keystrokes through a virtual keyboard that is set up on first use and kept for later
 * ones. Each keystroke is first checked against what the keymap can type, then the connection is
 * made or reused, and the presses and releases go out as one sequence ended by a round trip. The
 * connection and the keyboard are torn down together on failure, so the next call starts afresh.
 */
#include "platform/wayland/WaylandKeystrokePoster.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <cstring>
#include <string_view>
#include <vector>

#include "app/TextInjector.h"
#include "input/HotkeyPorts.h"
#include "platform/wayland/WaylandConnection.h"
#include "runtime/Log.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace talvo {

namespace {

constexpr Logger kLog("WaylandKeyboard");

// Only the keys a paste needs, each typing one symbol whatever the user's layout. The XKB names
// are those of evdev's keycodes (evdev code + 8).
constexpr std::string_view kKeymap = R"(xkb_keymap {
    xkb_keycodes "talvo" { include "evdev" };
    xkb_types "talvo" { include "complete" };
    xkb_compatibility "talvo" { include "complete" };
    xkb_symbols "talvo" {
        key <AB04> { [ v, V ] };
        key <INS> { [ Insert ] };
        key <LCTL> { [ Control_L ] };
        key <LFSH> { [ Shift_L ] };
        modifier_map Control { <LCTL> };
        modifier_map Shift { <LFSH> };
    };
};
)";

// The modifier masks of the keymap's real modifiers, in XKB's fixed order.
constexpr std::uint32_t kShiftMask = 1U << 0U;
// Bit 1 is Lock, so Control is 4 and Control with Shift is 5.
constexpr std::uint32_t kControlMask = 1U << 2U;

// Event times need only a common base, so cutting the steady clock to 32 bits is enough; it wraps
// after about 49 days.
std::uint32_t milliseconds() {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace

WaylandKeystrokePoster::WaylandKeystrokePoster(
    std::function<std::optional<FocusedWindow>()> focused)
    : focused_(std::move(focused)) {}

WaylandKeystrokePoster::~WaylandKeystrokePoster() {
    disconnect();
}

// The keyboard is a proxy on the connection's display, so it has to go first. Does nothing when
// there is neither.
void WaylandKeystrokePoster::disconnect() {
    if (keyboard_ != nullptr) {
        zwp_virtual_keyboard_v1_destroy(keyboard_);
        keyboard_ = nullptr;
    }
    connection_.reset();
}

// Makes sure that a keyboard with its keymap exists, reusing the present one while its connection
// has no error. On false nothing is left half set up.
bool WaylandKeystrokePoster::connect() {
    if (keyboard_ != nullptr) {
        // A display error is fatal to its connection. It shows here only once libwayland has met
        // it, so a compositor that quit in the meantime may be noticed only by the round trip
        // after a keystroke.
        if (wl_display_get_error(connection_->display()) == 0) {
            return true;
        }
        kLog.error("the compositor closed the connection: connecting again");
        disconnect();
    }
    connection_ = std::make_unique<WaylandConnection>(zwp_virtual_keyboard_manager_v1_interface, 1);
    if (!connection_->ready()) {
        // Logged once per run of failures; a later success arms it again.
        if (!std::exchange(unavailableLogged_, true)) {
            kLog.error(connection_->connected()
                           ? "the compositor offers no virtual keyboard: text cannot be pasted"
                           : "no Wayland compositor to connect to: text cannot be pasted");
        }
        disconnect();
        return false;
    }
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(
        connection_->global<zwp_virtual_keyboard_manager_v1>(), connection_->seat());
    const int fd = memfd_create("talvo-keymap", MFD_CLOEXEC);
    const std::size_t size = kKeymap.size() + 1;  // the compositor reads a C string
    if (fd < 0 ||
        ::write(fd, kKeymap.data(), kKeymap.size()) != static_cast<ssize_t>(kKeymap.size()) ||
        ::write(fd, "", 1) != 1) {
        kLog.error("the keymap could not be written: %{public}s", std::strerror(errno));
        if (fd >= 0) {
            ::close(fd);
        }
        disconnect();
        return false;
    }
    // The keymap has to come before any key, or the protocol raises an error. The request holds
    // its own duplicate of the descriptor, so ours can be closed before the request is sent.
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<std::uint32_t>(size));
    ::close(fd);
    // Refused (a compositor that allows virtual keyboards to some clients only): the error
    // arrives with the round trip.
    if (wl_display_roundtrip(connection_->display()) < 0) {
        kLog.error("the compositor refused a virtual keyboard: text cannot be pasted");
        disconnect();
        return false;
    }
    unavailableLogged_ = false;
    kLog.info("virtual keyboard ready");
    return true;
}

// Not a mere query: it connects and creates the keyboard if there is none yet.
bool WaylandKeystrokePoster::available() {
    return connect();
}

bool WaylandKeystrokePoster::postKeystroke(KeyCode keyCode, std::uint64_t flags) {
    // Zero is evdev's reserved code, so it can stand for no key.
    const std::uint32_t key = keyCode == kKeyCodeV        ? KEY_V
                              : keyCode == kKeyCodeInsert ? KEY_INSERT
                                                          : 0;
    if (key == 0) {
        kLog.error("no key of the virtual keyboard for key code %hu: keystroke not posted",
                   keyCode);
        return false;
    }
    // Refused rather than dropped, since the same key without the modifier would be another
    // shortcut.
    if ((flags & kModifierOption) != 0 || (flags & kModifierFn) != 0) {
        kLog.error("the virtual keyboard has no Alt: keystroke not posted");
        return false;
    }
    if (!connect()) {
        return false;
    }
    // Either flag gives the one Control key, and both together still press it once.
    const bool control =
        (flags & TextInjector::kCommandFlag) != 0 || (flags & kModifierControl) != 0;
    const bool shift = (flags & kModifierShift) != 0;

    // Modifier keys pressed and the modifier state set, as a keyboard does: some clients read
    // the keys, others the state.
    std::vector<std::uint32_t> modifiers;
    // With Control and Shift the mask becomes 4 | 1 = 5, and the order is Control, Shift and the
    // key down, then the key, Shift and Control up.
    std::uint32_t mask = 0;
    if (control) {
        modifiers.push_back(KEY_LEFTCTRL);
        mask |= kControlMask;
    }
    if (shift) {
        modifiers.push_back(KEY_LEFTSHIFT);
        mask |= kShiftMask;
    }
    for (const std::uint32_t modifier : modifiers) {
        zwp_virtual_keyboard_v1_key(keyboard_, milliseconds(), modifier,
                                    WL_KEYBOARD_KEY_STATE_PRESSED);
    }
    // Sent ahead of the key, or a client that goes by the state would take V for a typed letter.
    zwp_virtual_keyboard_v1_modifiers(keyboard_, mask, 0, 0, 0);
    zwp_virtual_keyboard_v1_key(keyboard_, milliseconds(), key, WL_KEYBOARD_KEY_STATE_PRESSED);
    zwp_virtual_keyboard_v1_key(keyboard_, milliseconds(), key, WL_KEYBOARD_KEY_STATE_RELEASED);
    for (auto modifier = modifiers.rbegin(); modifier != modifiers.rend(); ++modifier) {
        zwp_virtual_keyboard_v1_key(keyboard_, milliseconds(), *modifier,
                                    WL_KEYBOARD_KEY_STATE_RELEASED);
    }
    // Without this the keyboard's state would still have the modifiers set after the keys are up.
    zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
    // Requests are only buffered until now. Success means that the compositor has processed them,
    // not that the window has pasted.
    if (wl_display_roundtrip(connection_->display()) < 0) {
        kLog.error("the compositor closed the connection: keystroke not posted");
        disconnect();
        return false;
    }
    return true;
}

// Empty when no function was given or when it reports no focused window.
std::optional<WindowClass> WaylandKeystrokePoster::focusedWindowClass() {
    if (!focused_) {
        return std::nullopt;
    }
    const std::optional<FocusedWindow> window = focused_();
    return window ? std::optional(window->windowClass) : std::nullopt;
}

}  // namespace talvo
