#pragma once

#include <map>
#include <string>
#include <string_view>

namespace talvo {

// Which desktop Talvo runs on, as the session's environment tells it.
enum class DesktopKind {
    x11 = 1,
    // sway, whose IPC reports key bindings and the focused window.
    sway,
    // Another compositor built on wlroots: a virtual keyboard and data control, no sway IPC.
    wlroots,
    gnome,
    kde,
    otherWayland,
};

// A Wayland session is told by its display (and not contradicted by the session type); then
// sway by its IPC socket, GNOME and KDE by the current desktop, wlroots compositors by their
// own variables or names.
DesktopKind desktopKindFrom(const std::map<std::string, std::string>& environment);
bool isWayland(DesktopKind desktop);
// The desktop's name in texts: "sway", "GNOME", "KDE Plasma"; "this desktop" for the others.
std::string_view desktopName(DesktopKind desktop);

// What the desktop's adapters found on start-up: facts, not choices.
struct DesktopOffers {
    // X11: the server reports key events (XInput2) and takes synthetic keystrokes (XTEST). In a
    // Wayland session these reach XWayland's windows only.
    bool x11KeyEvents = false;
    bool x11Keystrokes = false;
    // sway's IPC answers, with binding events.
    bool compositorBindings = false;
    // The desktop's portal offers global shortcuts.
    bool shortcutsPortal = false;
    // The compositor offers virtual keyboards and data control of the clipboard.
    bool virtualKeyboard = false;
    bool dataControl = false;
    // GNOME's remote-desktop service answers (keys and its own clipboard).
    bool gnomeRemoteDesktop = false;
    // The desktop's portal offers remote desktop sessions with a keyboard.
    bool remoteDesktopPortal = false;
};

// How the chord reaches Talvo.
enum class ChordSource {
    // Talvo hears the keys itself (X11).
    keyboard = 1,
    // The compositor's own bindings, which the user adds to its configuration (sway).
    compositorBindings,
    // Shortcuts the desktop's portal registers for Talvo.
    shortcutsPortal,
    // Only the commands (`talvo --toggle` and the like) bound in the desktop's own settings.
    holdCommands,
};

// How the paste keystroke reaches the focused window.
enum class PasteRoute {
    // XTEST on an X11 desktop.
    x11Keystrokes = 1,
    // A virtual keyboard of Talvo's own, with the clipboard through data control (wlroots).
    virtualKeyboard,
    // GNOME's remote-desktop service.
    gnomeRemoteDesktop,
    // A remote desktop session of the portal, which the user allows (KDE).
    remoteDesktopPortal,
    // XTEST through XWayland: X11 applications only.
    x11ApplicationsOnly,
    // Nothing: the text stays on the clipboard for the user to paste.
    none,
};

// Whose clipboard Talvo reads, sets and restores.
enum class ClipboardRoute {
    x11 = 1,
    // The compositor's own, without focus (wlroots, KDE).
    dataControl,
    // The remote-desktop session's (GNOME).
    gnomeRemoteDesktop,
    // XWayland's, which reaches Wayland's windows only while an X11 window has the focus.
    x11ApplicationsOnly,
};

struct DesktopReach {
    DesktopKind desktop = DesktopKind::x11;
    ChordSource chord = ChordSource::keyboard;
    PasteRoute paste = PasteRoute::x11Keystrokes;
    ClipboardRoute clipboard = ClipboardRoute::x11;

    friend bool operator==(const DesktopReach&, const DesktopReach&) = default;
};

// The best of what is offered, in this order. The chord: the compositor's bindings, the portal's
// shortcuts, else the commands. The paste: a virtual keyboard (only with data control, as
// Wayland's windows read no other clipboard), GNOME's remote desktop, the portal's, XTEST into
// XWayland's windows. The clipboard follows the paste.
DesktopReach chooseDesktopReach(DesktopKind desktop, const DesktopOffers& offers);

// The names of each route, for the log line that tells how Talvo works here.
std::string_view chordSourceName(ChordSource source);
std::string_view pasteRouteName(PasteRoute route);
std::string_view clipboardRouteName(ClipboardRoute route);

}  // namespace talvo
