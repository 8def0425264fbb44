#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "input/HotkeyPorts.h"
#include "runtime/MainQueue.h"
#include "shell/Clipboard.h"
#include "shell/DesktopReach.h"
#include "shell/KeystrokePoster.h"
#include "shell/Screens.h"

namespace talvo {

class BoundKeys;
class GnomeRemoteDesktop;
class LayerSurface;
class PortalRemoteDesktop;
class PortalShortcuts;
class QtClipboard;
class SwayInput;
class WaylandClipboard;
class WaylandKeystrokePoster;
class X11ClipboardReader;
class X11KeyTapFactory;
class X11KeystrokePoster;
class X11ModifierMonitor;

// The devices of this desktop session: every adapter it offers for the chord, the letters, the
// paste and the clipboard, and which of them serve the core, as `chooseDesktopReach` decides
// from what they found. Made after Qt's X connection, whose error handlers the X11 adapters take
// over. Main thread only.
class DesktopDevices {
  public:
    // Before the application object: on a compositor with a layer shell the HUD is an overlay of
    // it, drawn by Qt Quick's software renderer, which must be chosen before Qt starts. The
    // layer shell's connection, for the HUD, when the compositor offers it.
    static std::unique_ptr<LayerSurface> prepareHUD(DesktopKind desktop);

    DesktopDevices(DesktopKind desktop, const std::map<std::string, std::string>& environment,
                   MainQueue& queue);
    ~DesktopDevices();
    DesktopDevices(const DesktopDevices&) = delete;
    DesktopDevices& operator=(const DesktopDevices&) = delete;

    const DesktopReach& reach() const { return reach_; }
    ModifierMonitor& chordKeys();
    KeyEventTapFactory& letterKeys();
    KeystrokePoster& keystrokes();
    Clipboard& clipboard();
    // X11's own, for the key used in place of Fn and the combinations others hold.
    X11ModifierMonitor& x11Modifiers() { return *x11Modifiers_; }
    X11KeyTapFactory& x11KeyTaps() { return *x11KeyTaps_; }

    // Whether the paste reaches the focused window now.
    bool pasteAvailable();
    // Where the desktop hears the keys for Talvo, whether they reach it (X11's key events, the
    // portal's shortcuts bound); where the user sets them up instead, false.
    bool keysDelivered();
    // Asks the desktop to let Talvo paste, where it asks the user itself; whether it does.
    bool askToPaste();
    // Asks the desktop for the keys of the chord and `letters`, where it asks the user itself;
    // whether it does. Also when the letters bound to shortcuts change.
    bool askForKeys(const std::set<KeyCode>& letters);
    // Runs when the desktop's answer to either changed what is available.
    void setAnswerHandler(std::function<void()> handler);

    // Where the compositor tells which output has the focus: its frame, its name.
    std::function<std::optional<Rect>()> focusedOutputFrame();
    std::function<std::string()> focusedOutputName();

  private:
    // The desktop's shortcuts standing for the keys, where they do.
    BoundKeys* boundKeys();

    DesktopReach reach_;
    std::unique_ptr<X11ModifierMonitor> x11Modifiers_;
    std::unique_ptr<X11KeyTapFactory> x11KeyTaps_;
    std::unique_ptr<X11KeystrokePoster> x11Keystrokes_;
    std::shared_ptr<X11ClipboardReader> x11ClipboardReader_;
    std::unique_ptr<QtClipboard> x11Clipboard_;
    std::unique_ptr<SwayInput> sway_;
    std::unique_ptr<WaylandKeystrokePoster> waylandKeystrokes_;
    std::unique_ptr<WaylandClipboard> waylandClipboard_;
    std::unique_ptr<PortalShortcuts> portalShortcuts_;
    std::unique_ptr<PortalRemoteDesktop> portalRemoteDesktop_;
    std::unique_ptr<GnomeRemoteDesktop> gnome_;
};

}  // namespace talvo
