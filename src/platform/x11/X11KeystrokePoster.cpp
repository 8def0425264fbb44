#include "platform/x11/X11KeystrokePoster.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/TextInjector.h"
#include "input/KeyCodes.h"
#include "runtime/Log.h"

// Xlib after the project's headers: its macros (None, Status, Bool) would rewrite them.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace talvo {

namespace {

constexpr Logger kLog("X11Keyboard");

enum class ModifierKind { control, shift, alt, other };

// The kind of modifier an X key (group 0, level 0) is, none for any other key. Lock keys are left
// out: pressing them again would toggle their state.
std::optional<ModifierKind> modifierKind(KeySym keysym) {
    switch (keysym) {
        case XK_Control_L:
        case XK_Control_R:
            return ModifierKind::control;
        case XK_Shift_L:
        case XK_Shift_R:
            return ModifierKind::shift;
        case XK_Alt_L:
        case XK_Alt_R:
        case XK_Meta_L:
        case XK_Meta_R:
            return ModifierKind::alt;
        case XK_Super_L:
        case XK_Super_R:
        case XK_Hyper_L:
        case XK_Hyper_R:
        case XK_ISO_Level3_Shift:
            return ModifierKind::other;
        default:
            return std::nullopt;
    }
}

bool wanted(ModifierKind kind, bool control, bool shift, bool alt) {
    return (kind == ModifierKind::control && control) || (kind == ModifierKind::shift && shift) ||
           (kind == ModifierKind::alt && alt);
}

// Keys held down, each with the keyboard device that holds it. The server keeps every device's
// keys apart, so a key the user holds on a real keyboard is let go of and pressed again as that
// keyboard, as its own events would be, not as XTest's device, which never held it.
class HeldKeys {
  public:
    HeldKeys(Display* display, const std::vector<unsigned>& codes) : display_(display) {
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
        if (devices == nullptr) {
            return;  // no XInput 2: nothing is let go of
        }
        for (int index = 0; index < count; ++index) {
            const XIDeviceInfo& info = devices[index];
            if (info.use != XISlaveKeyboard || info.enabled == 0) {
                continue;
            }
            XDevice* device = XOpenDevice(display, static_cast<XID>(info.deviceid));
            if (device == nullptr) {
                continue;
            }
            if (collect(device, codes)) {
                opened_.push_back(device);
            } else {
                XCloseDevice(display, device);
            }
        }
        XIFreeDeviceInfo(devices);
    }
    ~HeldKeys() {
        for (XDevice* device : opened_) {
            XCloseDevice(display_, device);
        }
    }
    HeldKeys(const HeldKeys&) = delete;
    HeldKeys& operator=(const HeldKeys&) = delete;

    std::vector<std::pair<XDevice*, unsigned>> keys;

  private:
    // Whether `device` holds any of `codes`, which are then added to `keys`.
    bool collect(XDevice* device, const std::vector<unsigned>& codes) {
        XDeviceState* state = XQueryDeviceState(display_, device);
        if (state == nullptr) {
            return false;
        }
        bool holds = false;
        auto* entry = reinterpret_cast<char*>(state->data);
        for (int index = 0; index < state->num_classes; ++index) {
            const auto* inputClass = reinterpret_cast<XInputClass*>(entry);
            if (inputClass->c_class == KeyClass) {
                const auto* keyState = reinterpret_cast<XKeyState*>(entry);
                for (unsigned code : codes) {
                    if (code < 256 &&
                        ((static_cast<unsigned char>(keyState->keys[code / 8]) >> (code % 8)) &
                         1U) != 0) {
                        keys.emplace_back(device, code);
                        holds = true;
                    }
                }
            }
            entry += inputClass->length;
        }
        XFreeDeviceState(state);
        return holds;
    }

    Display* display_;
    std::vector<XDevice*> opened_;
};

// Bounds the walk from the focused window up to its top-level window.
constexpr int kMaxWindowDepth = 32;

}  // namespace

X11KeystrokePoster::X11KeystrokePoster() {
    connect();
}

X11KeystrokePoster::~X11KeystrokePoster() = default;

bool X11KeystrokePoster::hasXTest() {
    return connect() && xTest_;
}

bool X11KeystrokePoster::connect() {
    if (connection_ && !connection_->lost()) {
        return true;
    }
    // A lost connection (the server restarted) is replaced on the next keystroke.
    connection_ = X11Connection::open("keystroke poster");
    if (!connection_) {
        if (!unavailableLogged_) {
            kLog.error("no X display to connect to: text cannot be pasted");
            unavailableLogged_ = true;
        }
        return false;
    }
    unavailableLogged_ = false;
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    xTest_ = XTestQueryExtension(connection_->display(), &event, &error, &major, &minor) != 0;
    if (!xTest_) {
        kLog.error("the X server has no XTEST extension: text cannot be pasted");
    }
    return true;
}

bool X11KeystrokePoster::postKeystroke(KeyCode keyCode, std::uint64_t flags) {
    if (!connect() || !xTest_) {
        return false;
    }
    Display* display = connection_->display();
    const std::optional<char32_t> character = characterForKeyCode(keyCode);
    // Latin-1 keysyms are the characters themselves.
    const KeySym keysym = keyCode == kKeyCodeInsert ? XK_Insert
                          : character               ? static_cast<KeySym>(*character)
                                                    : NoSymbol;
    const unsigned key = keysym != NoSymbol ? keyFor(keysym) : 0;
    if (key == 0) {
        kLog.error("no X key for key code %hu: keystroke not posted", keyCode);
        return false;
    }

    const bool control =
        (flags & TextInjector::kCommandFlag) != 0 || (flags & kModifierControl) != 0;
    const bool shift = (flags & kModifierShift) != 0;
    const bool alt = (flags & kModifierOption) != 0;

    // The target should see only this keystroke's modifiers, whatever the user still holds (often
    // the chord of their next dictation, which would turn the paste into Control+Alt+V). Modifier
    // keys held that it does not want are let go around it and pressed again after; the ones it
    // wants are pressed unless already down, as our release would end a press still held. The
    // monitor is told of each beforehand, so none of it looks like the user's own doing.
    // A key the user lets go of between the look and the press again would stay down: the
    // monitor, which sees the user's release, lets it go once more.
    char keymap[32] = {};
    XQueryKeymap(display, keymap);
    bool wantedHeld[3] = {false, false, false};
    std::vector<unsigned> cleared;
    for (unsigned code = 8; code < 256; ++code) {
        if (((static_cast<unsigned char>(keymap[code / 8]) >> (code % 8)) & 1U) == 0) {
            continue;
        }
        const KeySym keysym = XkbKeycodeToKeysym(display, static_cast<::KeyCode>(code), 0, 0);
        const std::optional<ModifierKind> kind = modifierKind(keysym);
        if (!kind) {
            continue;
        }
        if (*kind != ModifierKind::other && wanted(*kind, control, shift, alt)) {
            wantedHeld[static_cast<int>(*kind)] = true;
        } else {
            cleared.push_back(code);
        }
    }
    const std::pair<ModifierKind, KeySym> presses[] = {{ModifierKind::control, XK_Control_L},
                                                       {ModifierKind::shift, XK_Shift_L},
                                                       {ModifierKind::alt, XK_Alt_L}};
    std::vector<unsigned> pressed;
    for (const auto& [kind, keysym] : presses) {
        if (!wanted(kind, control, shift, alt) || wantedHeld[static_cast<int>(kind)]) {
            continue;
        }
        const unsigned modifierKey = XKeysymToKeycode(display, keysym);
        if (modifierKey == 0) {
            kLog.error("the keyboard has no modifier key for the keystroke: not posted");
            return false;
        }
        pressed.push_back(modifierKey);
    }

    SyntheticKeys& synthetic = SyntheticKeys::shared();
    auto fake = [&](unsigned code, bool down) {
        synthetic.expect(code, down);
        XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    };
    // Looked up only when there is something to let go of: it costs two or three round trips a
    // keyboard device.
    std::optional<HeldKeys> held;
    if (!cleared.empty()) {
        held.emplace(display, cleared);
    }
    if (held && held->keys.size() < cleared.size()) {
        kLog.notice("a modifier key held was found on no keyboard device: it stays held");
    }
    auto fakeHeld = [&](bool down) {
        for (const auto& [device, code] : held->keys) {
            XTestFakeDeviceKeyEvent(display, device, code, down ? True : False, nullptr, 0,
                                    CurrentTime);
        }
    };
    if (held) {
        for (const auto& [device, code] : held->keys) {
            synthetic.expectHeld(code, static_cast<int>(device->device_id));
        }
    }
    // The paste's own modifiers go down first: a held key let go of with nothing pressed since
    // reads as a tap of it (Super opens the desktop's overview).
    for (unsigned modifierKey : pressed) {
        fake(modifierKey, true);
    }
    if (held) {
        fakeHeld(false);
    }
    // The key itself too: pressed while the user holds their next chord, it must not read as
    // another shortcut that the chord is part of.
    fake(key, true);
    fake(key, false);
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) {
        fake(*it, false);
    }
    if (held) {
        fakeHeld(true);
    }
    XFlush(display);
    connection_->takeErrors();
    return !connection_->lost();
}

unsigned X11KeystrokePoster::keyFor(unsigned long keysym) {
    Display* display = connection_->display();
    // Reading the events keeps Xlib's copy of the keymap current.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
        }
    }
    // The key that types it in the layout in use: Control+V must read as Control+V to the
    // application whichever layout is active.
    const unsigned group = activeKeyboardGroup(display);
    if (const unsigned key = keycodeInGroup(display, keysym, group, false); key != 0) {
        return key;
    }
    const auto spare = spareKeys_.find(keysym);
    if (spare != spareKeys_.end() && keysymInGroup(display, spare->second, group) == keysym) {
        return spare->second;
    }
    const unsigned key = spareKeycodeFor(display, keysym);
    if (key != 0) {
        spareKeys_[keysym] = key;
        kLog.notice(
            "the active keyboard layout has no key for %{public}s: spare key %ld mapped to it",
            std::string(XKeysymToString(keysym) != nullptr ? XKeysymToString(keysym) : "?"),
            static_cast<long>(key));
    }
    return key;
}

std::optional<WindowClass> X11KeystrokePoster::focusedWindowClass() {
    if (!connect()) {
        return std::nullopt;
    }
    Display* display = connection_->display();
    Window window = 0;
    int revert = 0;
    XGetInputFocus(display, &window, &revert);
    // Toolkits often focus a child of the top-level window: WM_CLASS is on the nearest ancestor
    // that has one. A window gone meanwhile fails the calls with an error that is only recorded.
    std::optional<WindowClass> found;
    for (int depth = 0; depth < kMaxWindowDepth && window != None && window != PointerRoot;
         ++depth) {
        XClassHint hint{};
        if (XGetClassHint(display, window, &hint) != 0) {
            found = WindowClass{hint.res_name != nullptr ? hint.res_name : "",
                                hint.res_class != nullptr ? hint.res_class : ""};
            XFree(hint.res_name);
            XFree(hint.res_class);
            break;
        }
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) {
            break;
        }
        if (children != nullptr) {
            XFree(children);
        }
        window = parent == root ? None : parent;
    }
    connection_->takeErrors();
    return found;
}

}  // namespace talvo
