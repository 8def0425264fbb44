#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/FnSubstitute.h"
#include "input/HotkeyPorts.h"

// Xlib's own name for a connection; its headers stay out of ours, since their macros (None,
// Status, Bool) and their KeyCode would collide with the project's names.
struct _XDisplay;

namespace talvo {

// The keysym of the substitute key, 0 for none.
unsigned long fnSubstituteKeysym(FnSubstitute substitute);

// The hotkey's modifier key that an X keysym (group 0, level 0) stands for, or none when the key
// is none of them.
std::optional<KeyCode> modifierKeyForKeysym(unsigned long keysym, FnSubstitute substitute);
// The core's key code of a keysym that is not a modifier: a letter or digit of the key table,
// Space, Escape, or `kKeyCodeUnknown`.
KeyCode keyCodeForKeysym(unsigned long keysym);
// Caps Lock, Num Lock and the like, which change a state rather than make a shortcut.
bool isLockKeysym(unsigned long keysym);
// The flag a held modifier key contributes, 0 for any other key.
std::uint64_t modifierFlagForKey(KeyCode key);

// The modifier bits (Mod1Mask and so on) whose keys include one producing any of `keysyms`.
unsigned modifierMaskForKeysyms(_XDisplay* display, std::initializer_list<unsigned long> keysyms);

// The keyboard layout group active now, 0 when it cannot be read.
unsigned activeKeyboardGroup(_XDisplay* display);
// The symbol a key gives at the first level of layout group `group`, as clients read it.
unsigned long keysymInGroup(_XDisplay* display, unsigned keycode, unsigned group);
// The X key that gives `keysym` in layout group `group`; with `firstGroupToo`, when none does
// there, the one that gives it in the first group. 0 for none. With two layouts the same letter
// sits on different keys, or on none.
unsigned keycodeInGroup(_XDisplay* display, unsigned long keysym, unsigned group,
                        bool firstGroupToo);
// The X key of each letter and digit of the key table, and of Space, in layout group `group`: the
// key that gives it there, else the one that gives it in the first group. The key tap claims these
// keys and the modifier monitor names them so; both must agree.
std::map<unsigned, KeyCode> tableKeys(_XDisplay* display, unsigned group);
// A key that no layout uses, highest first; 0 when the keyboard has none.
unsigned unusedKeycode(_XDisplay* display);
// Maps a key that no layout uses to `keysym` (in every group) and returns it; 0 when the keyboard
// has no spare key. For a keystroke no key of the active layout can type.
unsigned spareKeycodeFor(_XDisplay* display, unsigned long keysym);
// Whether the server's keyboard state has any key that gives `keysym` in the first group down.
bool keysymIsDown(_XDisplay* display, unsigned long keysym);
// Selects notifications of layout group changes on the connection; returns the XKB event base,
// or none when the server has no XKB.
std::optional<int> selectKeyboardGroupChanges(_XDisplay* display);
// The new group when `event` (an XEvent) is a group change of XKB event base `xkbBase`.
std::optional<unsigned> keyboardGroupChange(const void* event, int xkbBase);

// An X protocol error reported for one of our requests.
struct X11Error {
    unsigned long serial = 0;
    unsigned char errorCode = 0;
    unsigned char requestCode = 0;
};

// One connection of ours to the X server. X errors on it are recorded rather than ending the
// process, and a broken connection marks it lost instead of calling exit(): every Xlib call on it
// then returns at once, and its owner winds down. A connection is used by one thread at a time.
class X11Connection {
  public:
    // Connects to $DISPLAY; none when there is no server to talk to. `purpose` names the
    // connection in the log.
    static std::unique_ptr<X11Connection> open(std::string_view purpose);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    _XDisplay* display() const { return display_; }
    const std::string& purpose() const { return purpose_; }
    bool lost() const { return lost_.load(); }
    // The errors reported since the last call, oldest first.
    std::vector<X11Error> takeErrors();

    // For the process-wide handlers.
    void noteError(const X11Error& error);
    void noteLost();

  private:
    X11Connection(_XDisplay* display, std::string_view purpose);

    _XDisplay* display_;
    std::string purpose_;
    std::atomic<bool> lost_{false};
    std::mutex errorsMutex_;
    std::vector<X11Error> errors_;
};

// Installs the process-wide X error handlers, again if another component replaced them (Qt does
// when it opens its own connection); errors on connections not ours go to the handler replaced.
void installX11ErrorHandlers();

// Wakes a thread blocked in poll() from any other thread.
class WakeFd {
  public:
    WakeFd();
    ~WakeFd();
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;

    int fd() const { return fd_; }
    void signal();
    void drain();

  private:
    int fd_;
};

// Names this thread for debuggers and `top -H`.
void nameThisThread(const char* name);

// Key presses and releases this process is about to fake with XTest, so that the modifier monitor,
// which sees them as raw events like the user's own, can tell them apart: the paste's modifiers
// must never look like the user letting go of the chord or pressing it. Thread-safe.
class SyntheticKeys {
  public:
    // An entry never claimed (its raw event lost) stops mattering after this.
    static constexpr std::chrono::milliseconds kLifetime{1000};

    // While a watch is held, events faked are expected; without one nobody would claim them.
    class Watch {
      public:
        explicit Watch(SyntheticKeys& keys) : keys_(&keys) {}
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
        ~Watch() { keys_->unwatch(); }

      private:
        SyntheticKeys* keys_;
    };
    [[nodiscard]] Watch watch();

    // Before faking the event.
    void expect(unsigned xKeyCode, bool down);
    // Before letting go of a key the user holds, to press it again after a keystroke: expects
    // both. Should the user let go of it meanwhile (a raw release of it that nobody expected,
    // seen before the press again is claimed), that claim says on which device to let it go
    // once more, so that it is not left down.
    void expectHeld(unsigned xKeyCode, int device);

    struct Claim {
        std::optional<int> releaseAgainOn;
    };
    // Whether a raw event is one expected; if so, it is claimed and not expected again.
    std::optional<Claim> claim(unsigned xKeyCode, bool down);

    // The process's one ledger: the poster and the monitor meet here.
    static SyntheticKeys& shared();

  private:
    struct Entry {
        unsigned xKeyCode;
        bool down;
        std::chrono::steady_clock::time_point expires;
        // For the press again of a held key: its device, and whether the user let go of it.
        int device = -1;
        bool letGo = false;
    };
    void unwatch();

    std::mutex mutex_;
    int watchers_ = 0;
    std::deque<Entry> expected_;
};

}  // namespace talvo
