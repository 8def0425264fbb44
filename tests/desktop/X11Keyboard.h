#pragma once

// What the tests of the X11 keyboard adapters share: a real X server's display, a target window,
// keys typed through XTest and logs of what the adapters report.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "app/TextInjector.h"
#include "input/KeyCodes.h"
#include "platform/x11/X11KeyTap.h"
#include "platform/x11/X11KeystrokePoster.h"
#include "platform/x11/X11ModifierMonitor.h"
#include "platform/x11/X11Support.h"
#include "runtime/Log.h"

// Xlib after the project's headers: its macros (None, Status, Bool) would rewrite them.
#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace talvo {

using namespace std::chrono_literals;
using Changes = std::vector<std::pair<KeyCode, std::uint64_t>>;
using TapEvents = std::vector<std::tuple<KeyEventType, std::uint64_t, KeyCode>>;
// A key press a window received: its keysym and the modifiers that matter here.
using Presses = std::vector<std::pair<KeySym, unsigned>>;

constexpr std::uint64_t kChord = kModifierControl | kModifierOption;
constexpr unsigned kModifiersSeen = ShiftMask | ControlMask | Mod1Mask;

// Polls `done` until it holds or `limit` passes.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 2000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

inline KeyCode key(char32_t character) {
    return keyCodeForCharacter(character).value();
}

// What a monitor's handler was told, from its thread: the modifier changes, and apart from them
// the other keys and buttons pressed.
class ModifierLog {
  public:
    ModifierMonitor::Handler handler() {
        return [this](const ModifierEvent& event) {
            std::lock_guard lock(mutex_);
            if (event.kind == InputKind::modifier) {
                changes_.emplace_back(event.keyCode, event.flags);
            } else {
                others_.emplace_back(event.kind, event.keyCode, event.flags);
            }
        };
    }
    Changes changes() {
        std::lock_guard lock(mutex_);
        return changes_;
    }
    std::vector<std::tuple<InputKind, KeyCode, std::uint64_t>> others() {
        std::lock_guard lock(mutex_);
        return others_;
    }
    std::size_t size() { return changes().size(); }
    void clear() {
        std::lock_guard lock(mutex_);
        changes_.clear();
        others_.clear();
    }

  private:
    std::mutex mutex_;
    Changes changes_;
    std::vector<std::tuple<InputKind, KeyCode, std::uint64_t>> others_;
};

// What a tap's handler saw; it swallows every key but `letThrough`.
class TapLog {
  public:
    std::atomic<KeyCode> letThrough{0xFFFF};

    KeyEventTapFactory::Handler handler() {
        return [this](KeyEventType type, std::uint64_t flags, KeyCode keyCode) {
            std::lock_guard lock(mutex_);
            events_.emplace_back(type, flags, keyCode);
            return keyCode == letThrough.load() ? TapVerdict::letThrough : TapVerdict::swallow;
        };
    }
    TapEvents events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The events once `count` have come, or what came within the wait: a swallowed key's
    // release reaches the tap on a path of its own, after the focused window has moved on.
    TapEvents events(std::size_t count) {
        waitUntil([&] { return size() >= count; });
        return events();
    }
    std::size_t size() { return events().size(); }

  private:
    std::mutex mutex_;
    TapEvents events_;
};

// Owns a connection of the test's own that types with XTest, as a keyboard would, and a focused
// window that shows what applications receive.
class X11KeyboardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr) << "needs an X server: run under with-desktop.sh";
        int event = 0;
        int error = 0;
        int major = 0;
        int minor = 0;
        ASSERT_TRUE(XTestQueryExtension(display_, &event, &error, &major, &minor));
    }

    void TearDown() override {
        if (display_ == nullptr) {
            return;
        }
        for (unsigned keycode : held_) {
            XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
        }
        if (keyboard_ != nullptr) {
            for (unsigned keycode : heldOnKeyboard_) {
                XTestFakeDeviceKeyEvent(display_, keyboard_, keycode, False, nullptr, 0,
                                        CurrentTime);
            }
            XCloseDevice(display_, keyboard_);
        }
        for (Window window : windows_) {
            XDestroyWindow(display_, window);
        }
        XSync(display_, False);
        XCloseDisplay(display_);
    }

    unsigned keycode(KeySym keysym) { return XKeysymToKeycode(display_, keysym); }

    void press(KeySym keysym) {
        XTestFakeKeyEvent(display_, keycode(keysym), True, CurrentTime);
        XSync(display_, False);
        held_.push_back(keycode(keysym));
    }

    void release(KeySym keysym) {
        XTestFakeKeyEvent(display_, keycode(keysym), False, CurrentTime);
        XSync(display_, False);
        if (auto found = std::find(held_.begin(), held_.end(), keycode(keysym));
            found != held_.end()) {
            held_.erase(found);
        }
    }

    // The X server's own keyboard, standing for a real one: its keys are its own, apart from
    // those XTest's device holds. None when the server has no such device.
    XDevice* keyboard() {
        if (keyboard_ == nullptr) {
            int count = 0;
            XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
            for (int index = 0; index < count && keyboard_ == nullptr; ++index) {
                if (devices[index].use == XISlaveKeyboard &&
                    std::string(devices[index].name).find("XTEST") == std::string::npos) {
                    keyboard_ = XOpenDevice(display_, static_cast<XID>(devices[index].deviceid));
                }
            }
            XIFreeDeviceInfo(devices);
        }
        return keyboard_;
    }

    void pressOnKeyboard(KeySym keysym) {
        XTestFakeDeviceKeyEvent(display_, keyboard(), keycode(keysym), True, nullptr, 0,
                                CurrentTime);
        XSync(display_, False);
        heldOnKeyboard_.push_back(keycode(keysym));
    }

    void releaseOnKeyboard(KeySym keysym) {
        XTestFakeDeviceKeyEvent(display_, keyboard(), keycode(keysym), False, nullptr, 0,
                                CurrentTime);
        XSync(display_, False);
        std::erase(heldOnKeyboard_, keycode(keysym));
    }

    void type(std::initializer_list<KeySym> modifiers, KeySym keysym) {
        for (KeySym modifier : modifiers) {
            press(modifier);
        }
        press(keysym);
        release(keysym);
        for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it) {
            release(*it);
        }
    }

    bool keyIsDown(KeySym keysym) {
        char keys[32] = {};
        XQueryKeymap(display_, keys);
        const unsigned code = keycode(keysym);
        return ((static_cast<unsigned char>(keys[code / 8]) >> (code % 8)) & 1U) != 0;
    }

    // Maps a window with this WM_CLASS and gives it the keyboard focus.
    void focusNewWindow(const char* instance, const char* className) {
        const Window window =
            XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0);
        windows_.push_back(window);
        std::string instanceName = instance;
        std::string classNameCopy = className;
        XClassHint hint{instanceName.data(), classNameCopy.data()};
        XSetClassHint(display_, window, &hint);
        XWMHints hints{};
        hints.flags = InputHint;
        hints.input = True;
        XSetWMHints(display_, window, &hints);
        XSelectInput(display_, window, KeyPressMask);
        XMapWindow(display_, window);
        XSync(display_, False);
        // Focus takes a viewable window, which it is once the window manager has framed it.
        ASSERT_TRUE(waitUntil([&] {
            XWindowAttributes attributes{};
            XGetWindowAttributes(display_, window, &attributes);
            return attributes.map_state == IsViewable;
        }));
        ASSERT_TRUE(waitUntil([&] {
            XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
            XSync(display_, False);
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(display_, &focus, &revert);
            return focus == window;
        }));
        target_ = window;
        received_.clear();
    }

    // The letters, digits, Escape, Space and Insert the focused window received so far.
    Presses received() {
        XEvent event;
        while (XCheckTypedWindowEvent(display_, target_, KeyPress, &event)) {
            // As the application reads it: in the event's layout group, first level.
            KeySym keysym = NoSymbol;
            unsigned consumed = 0;
            XkbLookupKeySym(display_, static_cast<::KeyCode>(event.xkey.keycode),
                            event.xkey.state & (3U << 13), &consumed, &keysym);
            if ((keysym >= XK_a && keysym <= XK_z) || (keysym >= XK_0 && keysym <= XK_9) ||
                keysym == XK_Escape || keysym == XK_space || keysym == XK_Insert) {
                received_.emplace_back(keysym, event.xkey.state & kModifiersSeen);
            }
        }
        return received_;
    }

    std::size_t receivedCount(KeySym keysym) {
        const Presses presses = received();
        return static_cast<std::size_t>(
            std::count_if(presses.begin(), presses.end(),
                          [&](const auto& press) { return press.first == keysym; }));
    }

    // Types a plain "m" and waits for the focused window to receive it: every key typed before
    // has been delivered, or swallowed, by then.
    void settle() {
        const std::size_t before = receivedCount(XK_m);
        type({}, XK_m);
        ASSERT_TRUE(waitUntil([&] { return receivedCount(XK_m) > before; }));
    }

    Display* display_ = nullptr;
    Window target_ = 0;
    std::vector<Window> windows_;
    std::vector<unsigned> held_;
    XDevice* keyboard_ = nullptr;
    std::vector<unsigned> heldOnKeyboard_;
    Presses received_;
};

}  // namespace talvo
