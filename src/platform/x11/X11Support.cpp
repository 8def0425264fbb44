/*
 * Keeps the X connections of the adapters apart, translates X keys into the program's key codes,
 * and holds the wake-up and the list of faked keys that threads share. Xlib's error handlers serve
 * the whole process, so they look the display up among the live connections and note the error
 * there, or pass it to the handler they replaced. Keys are read as keycode, then keysym in a
 * layout group, then key code, then modifier flag. Whoever fakes a key announces it first, and the
 * watching thread claims each raw event against those announcements to tell faked keys from the
 * user's.
 */
#include "platform/x11/X11Support.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "runtime/Log.h"

// Xlib after the project's headers: its macros (None, Status, Bool) would rewrite them.
#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace talvo {

namespace {

// The handlers run inside Xlib calls on the adapters' threads: their lines never wait on output.
constexpr Logger kHandlerLog("X11", LogDelivery::handOff);

// A connection nobody drains keeps at most this many.
constexpr std::size_t kMaxKeptErrors = 256;

// Guards the list below. The handlers keep it locked while they note an error, so a connection
// cannot leave the list and be freed under them. errorsMutex_ is taken inside it, never the other
// way round.
std::mutex gConnectionsMutex;
// Newest last, so a display address reused after a close finds the live connection first.
std::vector<X11Connection*> gConnections;
// Atomic because an error can arrive on one thread while another, opening a connection, stores the
// handler.
std::atomic<XErrorHandler> gReplacedErrorHandler{nullptr};
std::atomic<XIOErrorHandler> gReplacedIoErrorHandler{nullptr};
// A replaced handler that hands back to ours must not loop.
thread_local bool tInReplacedHandler = false;

// The caller must hold gConnectionsMutex, and keep it for as long as it uses the result.
X11Connection* findConnection(Display* display) {
    for (auto it = gConnections.rbegin(); it != gConnections.rend(); ++it) {
        if ((*it)->display() == display) {
            return *it;
        }
    }
    return nullptr;
}

// Returning keeps the process alive, where Xlib's stock handler would end it. The lock is dropped
// before the replaced handler is called: if that one handed back to this function, locking the
// mutex a second time on the same thread would deadlock.
int onError(Display* display, XErrorEvent* event) {
    {
        std::lock_guard lock(gConnectionsMutex);
        if (X11Connection* connection = findConnection(display)) {
            connection->noteError({event->serial, event->error_code, event->request_code});
            return 0;
        }
    }
    XErrorHandler replaced = gReplacedErrorHandler.load();
    // A second entry on the same thread means the replaced handler called back, and returning here
    // ends the cycle.
    if (replaced == nullptr || tInReplacedHandler) {
        return 0;
    }
    tInReplacedHandler = true;
    const int result = replaced(display, event);
    tInReplacedHandler = false;
    return result;
}

int onIoError(Display* display) {
    {
        std::lock_guard lock(gConnectionsMutex);
        if (X11Connection* connection = findConnection(display)) {
            connection->noteLost();
            // Returning lets the connection's exit handler run, which returns too.
            return 0;
        }
    }
    // After a return for a display that is not ours, Xlib goes on to that display's exit handler,
    // which by default ends the process.
    XIOErrorHandler replaced = gReplacedIoErrorHandler.load();
    if (replaced == nullptr || tInReplacedHandler) {
        return 0;
    }
    tInReplacedHandler = true;
    const int result = replaced(display);
    tInReplacedHandler = false;
    return result;
}

void onIoErrorExit(Display*, void* connection) {
    static_cast<X11Connection*>(connection)->noteLost();
}

}  // namespace

// 0 is NoSymbol, so callers must rule it out before comparing it with a key's symbol.
unsigned long fnSubstituteKeysym(FnSubstitute substitute) {
    switch (substitute) {
        case FnSubstitute::none:
            return 0;
        case FnSubstitute::rightControl:
            return XK_Control_R;
        case FnSubstitute::leftSuper:
            return XK_Super_L;
        case FnSubstitute::rightSuper:
            return XK_Super_R;
    }
    return 0;
}

std::optional<KeyCode> modifierKeyForKeysym(unsigned long keysym, FnSubstitute substitute) {
    // Tested before the switch, so with rightControl chosen XK_Control_R gives Fn and no longer
    // the right Control. Without the zero test, a key with no symbol would equal the 0 that stands
    // for no substitute and count as Fn.
    if (keysym != 0 && keysym == fnSubstituteKeysym(substitute)) {
        return kKeyCodeFn;
    }
    switch (keysym) {
        case XK_Shift_L:
            return kKeyCodeShiftLeft;
        case XK_Shift_R:
            return kKeyCodeShiftRight;
        case XK_Control_L:
            return kKeyCodeControlLeft;
        case XK_Control_R:
            return kKeyCodeControlRight;
        case XK_Alt_L:
        case XK_Meta_L:
            return kKeyCodeOptionLeft;
        case XK_Alt_R:
        case XK_Meta_R:
        case XK_ISO_Level3_Shift:
            return kKeyCodeOptionRight;
        // What many laptops send for their Fn key.
        case XF86XK_WakeUp:
            return kKeyCodeFn;
        default:
            return std::nullopt;
    }
}

KeyCode keyCodeForKeysym(unsigned long keysym) {
    if (keysym == XK_Escape) {
        return kKeyCodeEscape;
    }
    if (keysym == XK_space) {
        return kKeyCodeSpace;
    }
    // Latin-1 keysyms are the characters themselves; the table holds lower-case letters.
    if ((keysym >= XK_a && keysym <= XK_z) || (keysym >= XK_0 && keysym <= XK_9)) {
        return keyCodeForCharacter(static_cast<char32_t>(keysym)).value_or(kKeyCodeUnknown);
    }
    if (keysym >= XK_A && keysym <= XK_Z) {
        // Shifts a capital to its small letter: for Q, 0x51 - 0x41 + 0x61 = 0x71, which is q.
        return keyCodeForCharacter(static_cast<char32_t>(keysym - XK_A + XK_a))
            .value_or(kKeyCodeUnknown);
    }
    return kKeyCodeUnknown;
}

// The monitor drops presses of these keys instead of reporting them as ordinary key presses.
bool isLockKeysym(unsigned long keysym) {
    switch (keysym) {
        case XK_Caps_Lock:
        case XK_Shift_Lock:
        case XK_Num_Lock:
        case XK_Scroll_Lock:
            return true;
        default:
            return false;
    }
}

// Left and right share a flag, so flags combined over the held keys keep Shift set until both
// Shift keys are up.
std::uint64_t modifierFlagForKey(KeyCode key) {
    switch (key) {
        case kKeyCodeShiftLeft:
        case kKeyCodeShiftRight:
            return kModifierShift;
        case kKeyCodeControlLeft:
        case kKeyCodeControlRight:
            return kModifierControl;
        case kKeyCodeOptionLeft:
        case kKeyCodeOptionRight:
            return kModifierOption;
        case kKeyCodeFn:
            return kModifierFn;
        default:
            return 0;
    }
}

unsigned modifierMaskForKeysyms(Display* display, std::initializer_list<unsigned long> keysyms) {
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) {
        return 0;
    }
    unsigned mask = 0;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int slot = 0; slot < map->max_keypermod; ++slot) {
            // The map is eight rows of max_keypermod keycodes. With 4 per row, modifier 2 at slot
            // 1 is entry 9, and a match there sets bit 1 << 2 = 4, the Control mask.
            const unsigned char keycode = map->modifiermap[modifier * map->max_keypermod + slot];
            // Unused slots are filled with keycode 0.
            if (keycode == 0) {
                continue;
            }
            const KeySym keysym = XkbKeycodeToKeysym(display, keycode, 0, 0);
            if (std::find(keysyms.begin(), keysyms.end(), keysym) != keysyms.end()) {
                mask |= 1U << modifier;
            }
        }
    }
    XFreeModifiermap(map);
    return mask;
}

// Falls back to 0, the first group, when the state cannot be read.
unsigned activeKeyboardGroup(Display* display) {
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) {
        return 0;
    }
    return state.group;
}

unsigned long keysymInGroup(Display* display, unsigned keycode, unsigned group) {
    // A key with fewer groups than the active one gives its first group's symbols there, as
    // clients read it: two-group keyboards are the rule.
    const auto code = static_cast<::KeyCode>(keycode);
    const KeySym keysym = XkbKeycodeToKeysym(display, code, static_cast<int>(group), 0);
    return keysym != NoSymbol || group == 0 ? keysym : XkbKeycodeToKeysym(display, code, 0, 0);
}

// Gives the lowest matching keycode, or 0, which is no valid X keycode. Only unshifted symbols are
// compared.
unsigned keycodeInGroup(Display* display, unsigned long keysym, unsigned group,
                        bool firstGroupToo) {
    int minKeycode = 0;
    int maxKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    for (int keycode = minKeycode; keycode <= maxKeycode; ++keycode) {
        if (keysymInGroup(display, static_cast<unsigned>(keycode), group) == keysym) {
            return static_cast<unsigned>(keycode);
        }
    }
    // With a Cyrillic group active, no key may type XK_v there, yet the first group can still have
    // it. Passing false ends the recursion after that one search.
    return firstGroupToo && group != 0 ? keycodeInGroup(display, keysym, 0, false) : 0;
}

// Places each key code on at most one X key. The active group goes first, and the first group then
// fills in what is still unplaced on keys still free. With AZERTY active over QWERTY, the key that
// types a now stays a, though the first group calls it q.
std::map<unsigned, KeyCode> tableKeys(Display* display, unsigned group) {
    int minKeycode = 0;
    int maxKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    std::map<unsigned, KeyCode> keys;
    std::set<KeyCode> placed;
    for (const unsigned pass : {group, 0U}) {
        for (int keycode = minKeycode; keycode <= maxKeycode; ++keycode) {
            const unsigned xKeyCode = static_cast<unsigned>(keycode);
            const KeyCode key = keyCodeForKeysym(keysymInGroup(display, xKeyCode, pass));
            // The insert has to come last: made earlier, it would mark a key code as placed even
            // when its X key was already taken, and no later key could get it.
            if (key == kKeyCodeUnknown || key == kKeyCodeEscape || keys.count(xKeyCode) > 0 ||
                !placed.insert(key).second) {
                continue;
            }
            keys.emplace(xKeyCode, key);
        }
        if (group == 0) {
            break;
        }
    }
    return keys;
}

// Searches from the highest keycode down for a key without a symbol at any level or group. A
// mapping that cannot be read counts as used, and 0 means no key is free.
unsigned unusedKeycode(Display* display) {
    int minKeycode = 0;
    int maxKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    for (int keycode = maxKeycode; keycode >= minKeycode; --keycode) {
        int perKeycode = 0;
        KeySym* syms =
            XGetKeyboardMapping(display, static_cast<::KeyCode>(keycode), 1, &perKeycode);
        bool empty = syms != nullptr;
        for (int index = 0; syms != nullptr && index < perKeycode; ++index) {
            empty = empty && syms[index] == NoSymbol;
        }
        if (syms != nullptr) {
            XFree(syms);
        }
        if (empty) {
            return static_cast<unsigned>(keycode);
        }
    }
    return 0;
}

unsigned spareKeycodeFor(Display* display, unsigned long keysym) {
    const unsigned keycode = unusedKeycode(display);
    if (keycode != 0) {
        KeySym mapped = keysym;
        // This changes the server's mapping, so other clients see it too, and it stays until
        // someone changes it back.
        XChangeKeyboardMapping(display, static_cast<int>(keycode), 1, &mapped, 1);
        // Waits until the server has handled the change, so a key faked afterwards finds the new
        // symbol.
        XSync(display, False);
    }
    return keycode;
}

bool keysymIsDown(Display* display, unsigned long keysym) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    int minKeycode = 0;
    int maxKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    for (int keycode = minKeycode; keycode <= maxKeycode; ++keycode) {
        // The keymap holds one bit per keycode: 37 is byte 4, bit 5.
        const bool down =
            ((static_cast<unsigned char>(keys[keycode / 8]) >> (keycode % 8)) & 1U) != 0;
        if (down && XkbKeycodeToKeysym(display, static_cast<::KeyCode>(keycode), 0, 0) == keysym) {
            return true;
        }
    }
    return false;
}

std::optional<int> selectKeyboardGroupChanges(Display* display) {
    int opcode = 0;
    int eventBase = 0;
    int errorBase = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &eventBase, &errorBase, &major, &minor)) {
        return std::nullopt;
    }
    // Asks for group changes alone, otherwise every press of a modifier would send a state event
    // as well.
    XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask,
                          XkbGroupStateMask);
    return eventBase;
}

std::optional<unsigned> keyboardGroupChange(const void* event, int xkbBase) {
    const auto* any = static_cast<const XkbEvent*>(event);
    // All Xkb events share one event type, so the subtype must match before the state member of
    // the union may be read.
    if (any->type != xkbBase || any->any.xkb_type != XkbStateNotify ||
        (any->state.changed & XkbGroupStateMask) == 0) {
        return std::nullopt;
    }
    return static_cast<unsigned>(any->state.group);
}

// The list holds plain pointers while the caller owns the connection. Xlib keeps the same address
// for the exit handler, so the object must stay where it is until its display is closed.
std::unique_ptr<X11Connection> X11Connection::open(std::string_view purpose) {
    installX11ErrorHandlers();
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return nullptr;
    }
    std::unique_ptr<X11Connection> connection(new X11Connection(display, purpose));
    {
        std::lock_guard lock(gConnectionsMutex);
        gConnections.push_back(connection.get());
    }
    XSetIOErrorExitHandler(display, onIoErrorExit, connection.get());
    return connection;
}

X11Connection::X11Connection(Display* display, std::string_view purpose)
    : display_(display), purpose_(purpose) {}

X11Connection::~X11Connection() {
    // Still registered while closing: the final sync may report errors of its own.
    XCloseDisplay(display_);
    // Locked only after the close, since an error reported during the final sync makes onError
    // take this same mutex.
    std::lock_guard lock(gConnectionsMutex);
    gConnections.erase(std::find(gConnections.begin(), gConnections.end(), this));
}

// Empties the list, so calling it before a request and again after XSync shows the errors that
// came in between.
std::vector<X11Error> X11Connection::takeErrors() {
    std::lock_guard lock(errorsMutex_);
    return std::exchange(errors_, {});
}

void X11Connection::noteError(const X11Error& error) {
    std::lock_guard lock(errorsMutex_);
    // Once full, the oldest errors are kept and new ones dropped.
    if (errors_.size() < kMaxKeptErrors) {
        errors_.push_back(error);
    }
}

void X11Connection::noteLost() {
    // Both the I/O error handler and the exit handler come here for one loss; the exchange lets
    // only the first log it.
    if (!lost_.exchange(true)) {
        kHandlerLog.error("X connection of the %{public}s lost", purpose_);
    }
}

void installX11ErrorHandlers() {
    XErrorHandler replaced = XSetErrorHandler(onError);
    // Runs at each open. From the second time on Xlib usually hands back onError itself, and
    // storing that would make it its own replaced handler. A handler installed by others in
    // between is stored and gets the errors of displays that are not ours.
    if (replaced != onError) {
        gReplacedErrorHandler.store(replaced);
    }
    XIOErrorHandler replacedIo = XSetIOErrorHandler(onIoError);
    if (replacedIo != onIoError) {
        gReplacedIoErrorHandler.store(replacedIo);
    }
}

// Non-blocking, so drain() returns at once when nothing was signalled, as when the monitor drains
// before starting its thread.
WakeFd::WakeFd() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeFd::~WakeFd() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

void WakeFd::signal() {
    const std::uint64_t one = 1;
    // A full counter already wakes the reader; nothing else can go wrong here.
    [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
}

// One read resets the counter, so three signals before it make a single wake-up.
void WakeFd::drain() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t drained = read(fd_, &count, sizeof count);
}

void nameThisThread(const char* name) {
    // Linux takes at most 15 characters and otherwise leaves the name unchanged.
    pthread_setname_np(pthread_self(), name);
}

SyntheticKeys::Watch SyntheticKeys::watch() {
    std::lock_guard lock(mutex_);
    ++watchers_;
    return Watch(*this);
}

void SyntheticKeys::unwatch() {
    std::lock_guard lock(mutex_);
    // The last watcher clears the list, so a later one cannot claim events announced before its
    // time.
    if (--watchers_ == 0) {
        expected_.clear();
    }
}

// Call it before sending the fake event, or the watching thread may see the event first and take
// it for the user's. Without a watcher nothing is stored, as nobody would claim it.
void SyntheticKeys::expect(unsigned xKeyCode, bool down) {
    std::lock_guard lock(mutex_);
    if (watchers_ == 0) {
        return;
    }
    expected_.push_back({xKeyCode, down, std::chrono::steady_clock::now() + kLifetime});
}

// For a key the user holds that is faked up and then down again. Only the press carries the
// device, which claim() uses to find it.
void SyntheticKeys::expectHeld(unsigned xKeyCode, int device) {
    std::lock_guard lock(mutex_);
    if (watchers_ == 0) {
        return;
    }
    const auto expires = std::chrono::steady_clock::now() + kLifetime;
    expected_.push_back({xKeyCode, false, expires});
    expected_.push_back({xKeyCode, true, expires, device});
}

// Suppose key 37 is announced with expectHeld on device 5. The first release claims the release
// entry. If the user lets go too, a second release finds no entry, is returned as the user's own
// and marks the waiting press. When the faked press arrives, its claim names device 5, and the
// monitor releases the key there again.
std::optional<SyntheticKeys::Claim> SyntheticKeys::claim(unsigned xKeyCode, bool down) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // Entries are appended with the same lifetime, so the oldest expire first and looking at the
    // front is enough. Expiry keeps an announced event that never came from swallowing a real key
    // later.
    while (!expected_.empty() && expected_.front().expires <= now) {
        expected_.pop_front();
    }
    const auto found = std::find_if(expected_.begin(), expected_.end(), [&](const Entry& entry) {
        return entry.xKeyCode == xKeyCode && entry.down == down;
    });
    if (found == expected_.end()) {
        // The user's own: a held key about to be pressed again is now up, or down again.
        for (Entry& entry : expected_) {
            if (entry.xKeyCode == xKeyCode && entry.device >= 0) {
                entry.letGo = !down;
            }
        }
        return std::nullopt;
    }
    Claim claimed;
    if (found->letGo) {
        claimed.releaseAgainOn = found->device;
    }
    // Each announcement covers one event. The claim is filled in first because erasing invalidates
    // the iterator.
    expected_.erase(found);
    return claimed;
}

// One list for the process, so that the thread faking keys and the thread watching them meet in
// it.
SyntheticKeys& SyntheticKeys::shared() {
    static SyntheticKeys keys;
    return keys;
}

}  // namespace talvo
