#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "input/HotkeyPorts.h"
#include "platform/wayland/SwayIPC.h"
#include "platform/wayland/WaylandKeystrokePoster.h"

namespace talvo {

class SwayKeyTap;

// The chord, its letters and Escape on sway, where Talvo sees no keys: the compositor's bindings
// (see `swayBindingsConfig`) fire binding events, reported here as the modifier changes and key
// presses they stand for. Any other binding is reported as another key, as on X11. While a
// dictation runs whose chord was let go (being transcribed), the compositor is switched into
// Talvo's mode, where Escape alone is bound; while the chord is held, and through a dictation
// begun by command, the user's own bindings stay in force.
// sway reports no release of the chord once another key went down with it: there, the first key
// let go after a letter, Shift or Escape ends the hold.
class SwayInput final : public ModifierMonitor, public KeyEventTapFactory {
  public:
    // Listens on the IPC socket at `socketPath`; see `listening`.
    explicit SwayInput(const std::string& socketPath);
    ~SwayInput() override;
    SwayInput(const SwayInput&) = delete;
    SwayInput& operator=(const SwayInput&) = delete;

    bool listening() const { return listening_; }
    // Whether one of Talvo's bindings has fired since start: they are in the configuration.
    bool bindingsSeen() const { return bindingsSeen_; }

    // Handlers run on the IPC reader's thread.
    std::optional<Token> add(ModifierMonitor::Handler handler) override;
    void remove(Token token) override;
    std::unique_ptr<KeyEventTap> create(KeyEventTapFactory::Handler handler) override;

    // Whether a dictation runs: the compositor's mode follows it and the chord.
    void setDictationActive(bool active);
    // The focused window: its application ID (its class, for XWayland's windows) and whether it
    // is an XWayland one; none when no window has the focus.
    std::optional<FocusedWindow> focusedWindow();

  private:
    friend class SwayKeyTap;
    void bindingFired(const std::string& command);
    // Reports the chord's keys, and Shift, let go.
    void chordLetGo();
    // Switches the compositor into Talvo's mode while a dictation runs whose chord was let go,
    // and back to the default one otherwise; any thread, with `modeLock_` held.
    void updateModeLocked();
    void sendModifier(KeyCode keyCode, std::uint64_t flags, InputKind kind);
    void sendKey(KeyEventType type, KeyCode keyCode);

    bool listening_ = false;
    std::atomic<bool> bindingsSeen_ = false;
    std::mutex lock_;
    std::map<Token, ModifierMonitor::Handler> handlers_;
    Token nextToken_ = 1;
    KeyEventTapFactory::Handler tapHandler_;
    bool tapEnabled_ = false;
    // The modifiers the bindings say are down (reader thread only).
    std::uint64_t flags_ = 0;
    std::atomic<bool> chordHeld_ = false;
    // Guarded by `modeLock_`.
    std::mutex modeLock_;
    bool dictationActive_ = false;
    bool letGoInDictation_ = false;
    bool inMode_ = false;
    // Last: its reader thread, which uses everything above, stops first.
    SwayIPC ipc_;
};

}  // namespace talvo
