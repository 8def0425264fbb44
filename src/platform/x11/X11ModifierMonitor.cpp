#include "platform/x11/X11ModifierMonitor.h"

#include <poll.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/Log.h"

// Xlib after the project's headers: its macros (None, Status, Bool) would rewrite them.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace talvo {

namespace {

constexpr Logger kLog("X11Keyboard");
// Lines from the monitor's thread, which runs the hotkey's handlers.
constexpr Logger kThreadLog("X11Keyboard", LogDelivery::handOff);

// Selects raw key presses and releases and button presses of every master device on the root
// window. Returns the
// XInput2 opcode, or none with the reason in `why`.
std::optional<int> selectRawKeyEvents(X11Connection& connection, std::string& why) {
    Display* display = connection.display();
    int opcode = 0;
    int firstEvent = 0;
    int firstError = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &firstEvent, &firstError)) {
        why = "the X server has no XInput extension";
        return std::nullopt;
    }
    // 2.1 and later deliver raw events whoever grabs the keyboard; 2.0 would still do.
    int major = 2;
    int minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2) {
        why = "the X server's XInput extension is older than 2.0";
        return std::nullopt;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    connection.takeErrors();
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    XSync(display, False);
    if (connection.lost() || !connection.takeErrors().empty()) {
        why = "the X server refused the selection of raw key events";
        return std::nullopt;
    }
    if (minor < 1 && major == 2) {
        kLog.notice(
            "XInput %ld.%ld: modifier changes are missed while another client grabs the "
            "keyboard",
            major, minor);
    }
    return opcode;
}

bool keyIsDown(const char keys[32], unsigned xKeyCode) {
    return ((static_cast<unsigned char>(keys[xKeyCode / 8]) >> (xKeyCode % 8)) & 1U) != 0;
}

}  // namespace

std::optional<ModifierEvent> ModifierTracker::press(unsigned xKeyCode, KeyCode key) {
    if (xKeyCode >= held_.size() || held_[xKeyCode]) {
        return std::nullopt;
    }
    held_[xKeyCode] = key;
    return ModifierEvent{key, flags()};
}

std::optional<ModifierEvent> ModifierTracker::release(unsigned xKeyCode) {
    if (xKeyCode >= held_.size() || !held_[xKeyCode]) {
        return std::nullopt;
    }
    const KeyCode key = *held_[xKeyCode];
    held_[xKeyCode].reset();
    return ModifierEvent{key, flags()};
}

void ModifierTracker::seed(unsigned xKeyCode, KeyCode key) {
    if (xKeyCode < held_.size()) {
        held_[xKeyCode] = key;
    }
}

std::uint64_t ModifierTracker::flags() const {
    std::uint64_t flags = 0;
    for (const std::optional<KeyCode>& key : held_) {
        if (key) {
            flags |= modifierFlagForKey(*key);
        }
    }
    return flags;
}

X11ModifierMonitor::X11ModifierMonitor(FnSubstitute substitute) : substitute_(substitute) {}

X11ModifierMonitor::~X11ModifierMonitor() {
    std::lock_guard lifecycle(lifecycleMutex_);
    stop();
}

std::optional<ModifierMonitor::Token> X11ModifierMonitor::add(Handler handler) {
    std::lock_guard lifecycle(lifecycleMutex_);
    {
        std::lock_guard lock(handlersMutex_);
        if (running_) {
            const Token token = nextToken_++;
            handlers_.emplace(token, std::move(handler));
            return token;
        }
    }
    // A thread that ended on its own (its last handler removed from within, or the connection
    // lost) is collected before a new one starts.
    stop();
    if (!start()) {
        return std::nullopt;
    }
    std::lock_guard lock(handlersMutex_);
    const Token token = nextToken_++;
    handlers_.emplace(token, std::move(handler));
    return token;
}

void X11ModifierMonitor::remove(Token token) {
    {
        std::lock_guard lock(handlersMutex_);
        handlers_.erase(token);
        if (!handlers_.empty()) {
            return;
        }
        if (onMonitorThread()) {
            // The thread cannot wait for itself: it ends once this handler call returns.
            emptiedFromThread_ = true;
            return;
        }
    }
    std::lock_guard lifecycle(lifecycleMutex_);
    {
        std::lock_guard lock(handlersMutex_);
        if (!handlers_.empty()) {
            return;
        }
    }
    stop();
}

bool X11ModifierMonitor::rawEventsAvailable() {
    if (running_) {
        return true;
    }
    std::unique_ptr<X11Connection> probe = X11Connection::open("key event probe");
    std::string why;
    return probe && selectRawKeyEvents(*probe, why).has_value();
}

void X11ModifierMonitor::setFnSubstitute(FnSubstitute substitute) {
    substitute_ = substitute;
}

bool X11ModifierMonitor::start() {
    std::unique_ptr<X11Connection> connection = X11Connection::open("modifier monitor");
    if (!connection) {
        kLog.error("no X display to connect to: modifier keys are not watched");
        return false;
    }
    std::string why;
    const std::optional<int> opcode = selectRawKeyEvents(*connection, why);
    if (!opcode) {
        kLog.error("%{public}s: modifier keys are not watched", why);
        return false;
    }
    // Seeded after the selection: a key pressed in between is then seen held and its raw press
    // is a duplicate, rather than missed. Seeded here rather than on the thread so keys pressed
    // after add() returns always come as changes.
    ModifierTracker tracker;
    Display* display = connection->display();
    char keys[32] = {};
    XQueryKeymap(display, keys);
    for (unsigned xKeyCode = 8; xKeyCode < 256; ++xKeyCode) {
        if (!keyIsDown(keys, xKeyCode)) {
            continue;
        }
        const KeySym keysym = XkbKeycodeToKeysym(display, static_cast<::KeyCode>(xKeyCode), 0, 0);
        if (const std::optional<KeyCode> key = modifierKeyForKeysym(keysym, substitute_.load())) {
            tracker.seed(xKeyCode, *key);
        }
    }
    wake_.drain();
    stopRequested_ = false;
    emptiedFromThread_ = false;
    running_ = true;
    thread_ = std::thread([this, connection = std::move(connection), xiOpcode = *opcode,
                           tracker]() mutable { run(std::move(connection), xiOpcode, tracker); });
    kLog.info("watching modifier keys through XInput2 raw events");
    return true;
}

void X11ModifierMonitor::stop() {
    if (!thread_.joinable()) {
        return;
    }
    stopRequested_ = true;
    wake_.signal();
    thread_.join();
    stopRequested_ = false;
}

void X11ModifierMonitor::run(std::unique_ptr<X11Connection> connection, int xiOpcode,
                             ModifierTracker tracker) {
    threadId_ = std::this_thread::get_id();
    nameThisThread("talvo-x11-mods");
    // The raw events are selected by now; the poster's keys are told apart from here on.
    const SyntheticKeys::Watch watch = SyntheticKeys::shared().watch();
    Display* display = connection->display();
    const int xFd = ConnectionNumber(display);
    // Letters are named by the layout in use, as the key tap claims them.
    const std::optional<int> xkbBase = selectKeyboardGroupChanges(display);
    group_ = activeKeyboardGroup(display);
    tableKeys_ = tableKeys(display, group_);
    for (;;) {
        while (!connection->lost() && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (xkbBase) {
                if (const std::optional<unsigned> group = keyboardGroupChange(&event, *xkbBase)) {
                    group_ = *group;
                    tableKeys_ = tableKeys(display, group_);
                    continue;
                }
            }
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
                tableKeys_ = tableKeys(display, group_);
                continue;
            }
            XGenericEventCookie& cookie = event.xcookie;
            if (cookie.type != GenericEvent || cookie.extension != xiOpcode ||
                !XGetEventData(display, &cookie)) {
                continue;
            }
            if (cookie.evtype == XI_RawKeyPress || cookie.evtype == XI_RawKeyRelease) {
                // Every source counts, XTest included: tests share it with real keyboards, and
                // our own paste's keys are told apart by what the poster said it would fake.
                const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
                handleRawKey(display, tracker, static_cast<unsigned>(raw->detail),
                             cookie.evtype == XI_RawKeyPress);
            } else if (cookie.evtype == XI_RawButtonPress) {
                dispatch(ModifierEvent{0, tracker.flags(), InputKind::buttonPress});
            }
            XFreeEventData(display, &cookie);
        }
        for (const X11Error& error : connection->takeErrors()) {
            kThreadLog.error("X error %ld on request %ld of the modifier monitor", error.errorCode,
                             error.requestCode);
        }
        if (connection->lost()) {
            kThreadLog.error("modifier keys are no longer watched");
            break;
        }
        if (stopRequested_) {
            break;
        }
        if (emptiedFromThread_.exchange(false)) {
            // Decided under the lock add() checks `running_` under, so no handler is added to a
            // thread that is ending.
            std::lock_guard lock(handlersMutex_);
            if (handlers_.empty()) {
                running_ = false;
                break;
            }
        }
        pollfd fds[2] = {{xFd, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            kThreadLog.error("poll failed (%{public}s): modifier keys are no longer watched",
                             std::strerror(errno));
            break;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            wake_.drain();
        }
    }
    {
        std::lock_guard lock(handlersMutex_);
        running_ = false;
    }
    threadId_ = std::thread::id();
    connection.reset();
}

void X11ModifierMonitor::releaseAgain(Display* display, unsigned xKeyCode, int device) {
    XDevice* keyboard = XOpenDevice(display, static_cast<XID>(device));
    if (keyboard == nullptr) {
        return;
    }
    SyntheticKeys::shared().expect(xKeyCode, false);
    XTestFakeDeviceKeyEvent(display, keyboard, xKeyCode, False, nullptr, 0, CurrentTime);
    XCloseDevice(display, keyboard);
    XFlush(display);
    kThreadLog.info("a key let go of during a paste, which pressed it again, is let go again");
}

void X11ModifierMonitor::handleRawKey(Display* display, ModifierTracker& tracker, unsigned xKeyCode,
                                      bool down) {
    if (const auto claimed = SyntheticKeys::shared().claim(xKeyCode, down)) {
        if (claimed->releaseAgainOn) {
            releaseAgain(display, xKeyCode, *claimed->releaseAgainOn);
        }
        return;
    }
    std::optional<ModifierEvent> change;
    if (down) {
        const KeySym keysym = XkbKeycodeToKeysym(display, static_cast<::KeyCode>(xKeyCode), 0, 0);
        if (const std::optional<KeyCode> key = modifierKeyForKeysym(keysym, substitute_.load())) {
            change = tracker.press(xKeyCode, *key);
        } else if (!isLockKeysym(keysym)) {
            const auto letter = tableKeys_.find(xKeyCode);
            KeyCode key = kKeyCodeUnknown;
            if (letter != tableKeys_.end()) {
                key = letter->second;
            } else if (keysymInGroup(display, xKeyCode, group_) == XK_Escape) {
                key = kKeyCodeEscape;
            }
            change = ModifierEvent{key, tracker.flags(), InputKind::keyPress};
        }
    } else {
        change = tracker.release(xKeyCode);
    }
    if (change) {
        dispatch(*change);
    }
}

void X11ModifierMonitor::dispatch(const ModifierEvent& event) {
    std::lock_guard lock(handlersMutex_);
    std::vector<Token> tokens;
    tokens.reserve(handlers_.size());
    for (const auto& [token, handler] : handlers_) {
        tokens.push_back(token);
    }
    for (Token token : tokens) {
        auto found = handlers_.find(token);
        if (found == handlers_.end()) {
            continue;  // removed by an earlier handler
        }
        // A copy: the handler may remove itself while it runs.
        const Handler handler = found->second;
        handler(event);
    }
}

}  // namespace talvo
