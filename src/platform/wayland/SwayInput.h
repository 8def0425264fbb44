#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "platform/wayland/BoundKeys.h"
#include "platform/wayland/SwayIPC.h"
#include "platform/wayland/WaylandKeystrokePoster.h"
#include "shell/Screens.h"

namespace talvo {

// The chord, its letters and Escape on sway, where Talvo sees no keys: the compositor's bindings
// (see `swayBindingsConfig`) fire binding events, reported as the keys they stand for. Any other
// binding is reported as another key, as on X11. While a dictation runs whose chord was let go
// (being transcribed), the compositor is switched into Talvo's mode, where Escape alone is bound;
// while the chord is held, and through a dictation begun by command, the user's own bindings stay
// in force. sway reports no release of the chord once another key went down with it: there, the
// first key let go after a letter, Shift or Escape ends the hold.
class SwayInput final : public BoundKeys {
  public:
    // Listens on the IPC socket at `socketPath`; see `listening`.
    explicit SwayInput(const std::string& socketPath);
    ~SwayInput() override;
    SwayInput(const SwayInput&) = delete;
    SwayInput& operator=(const SwayInput&) = delete;

    bool listening() const override { return listening_; }
    // Whether one of Talvo's bindings has fired since start: they are in the configuration.
    bool bindingsSeen() const { return bindingsSeen_; }

    // The focused window: its application ID (its class, for XWayland's windows) and whether it
    // is an XWayland one; none when no window has the focus.
    std::optional<FocusedWindow> focusedWindow();
    // The output that has the focus: its name and its frame in the layout's logical pixels.
    struct Output {
        std::string name;
        Rect frame;
    };
    std::optional<Output> focusedOutput();

  private:
    // Whether a dictation runs: the compositor's mode follows it and the chord.
    void dictationActiveChanged(bool active) override;
    void bindingFired(const std::string& command);
    void chordLetGo();
    // Switches the compositor into Talvo's mode while a dictation runs whose chord was let go,
    // and back to the default one otherwise; any thread, with `modeLock_` held.
    void updateModeLocked();

    bool listening_ = false;
    std::atomic<bool> bindingsSeen_ = false;
    // Guarded by `modeLock_`.
    std::mutex modeLock_;
    bool dictationActive_ = false;
    bool letGoInDictation_ = false;
    bool inMode_ = false;
    // Last: its reader thread, which uses everything above, stops first.
    SwayIPC ipc_;
};

}  // namespace talvo
