/*
 * Two pure decisions: which desktop the session's environment describes, and which routes for the
 * chord, the paste and the clipboard suit what that desktop offers. The caller collects the
 * variables and the offers beforehand, as nothing here asks the system. In the second decision the
 * desktop kind only separates X11 from Wayland; among Wayland desktops the offers alone settle the
 * routes. The remaining functions turn the results into text.
 */
#include "shell/DesktopReach.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace talvo {

namespace {

// An absent variable and one set to nothing both come back empty, so callers test with `empty()`
// and treat the two alike.
std::string valueOf(const std::map<std::string, std::string>& environment, const char* name) {
    const auto found = environment.find(name);
    return found == environment.end() ? std::string() : found->second;
}

std::string lowered(std::string text) {
    // The lambda takes unsigned char because `std::tolower` is undefined for negative values,
    // which a plain char can hold for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Whether the colon-separated list holds `name` (lower case).
bool listHolds(const std::string& list, std::string_view name) {
    std::size_t start = 0;
    // Without a further colon, `end` is clamped to the size and `start` then passes it, which ends
    // the loop. For "ubuntu:gnome" the first entry is 0 to 6, the second 7 to 12.
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        // Whole entries are compared, so "gnome-classic" does not count as "gnome".
        if (std::string_view(list).substr(start, end - start) == name) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

DesktopKind desktopKindFrom(const std::map<std::string, std::string>& environment) {
    if (valueOf(environment, "WAYLAND_DISPLAY").empty() ||
        valueOf(environment, "XDG_SESSION_TYPE") == "x11") {
        return DesktopKind::x11;
    }
    // The socket is tested before any name, as only a session that has it can be driven over
    // sway's IPC.
    if (!valueOf(environment, "SWAYSOCK").empty()) {
        return DesktopKind::sway;
    }
    const std::string current = lowered(valueOf(environment, "XDG_CURRENT_DESKTOP"));
    if (listHolds(current, "gnome")) {
        return DesktopKind::gnome;
    }
    if (listHolds(current, "kde")) {
        return DesktopKind::kde;
    }
    // "sway" is listed here too: a session that names it but has no SWAYSOCK gets this far and
    // counts as a plain wlroots compositor.
    constexpr std::array<std::string_view, 6> kWlroots = {"sway",    "hyprland", "river",
                                                          "wayfire", "labwc",    "niri"};
    if (!valueOf(environment, "HYPRLAND_INSTANCE_SIGNATURE").empty() ||
        std::any_of(kWlroots.begin(), kWlroots.end(),
                    [&current](std::string_view name) { return listHolds(current, name); })) {
        return DesktopKind::wlroots;
    }
    return DesktopKind::otherWayland;
}

bool isWayland(DesktopKind desktop) {
    return desktop != DesktopKind::x11;
}

std::string_view desktopName(DesktopKind desktop) {
    switch (desktop) {
        case DesktopKind::x11:
            return "X11";
        case DesktopKind::sway:
            return "sway";
        case DesktopKind::gnome:
            return "GNOME";
        case DesktopKind::kde:
            return "KDE Plasma";
        case DesktopKind::wlroots:
        case DesktopKind::otherWayland:
            break;
    }
    return "this desktop";
}

DesktopReach chooseDesktopReach(DesktopKind desktop, const DesktopOffers& offers) {
    DesktopReach reach;
    reach.desktop = desktop;
    // On X11 the offers are not consulted; the struct's defaults already name the X11 routes.
    if (!isWayland(desktop)) {
        return reach;
    }
    if (offers.compositorBindings) {
        reach.chord = ChordSource::compositorBindings;
    } else if (offers.shortcutsPortal) {
        reach.chord = ChordSource::shortcutsPortal;
    } else {
        reach.chord = ChordSource::holdCommands;
    }
    // A virtual keyboard without data control falls through. If XTEST is then the only other
    // offer, both paste and clipboard become `x11ApplicationsOnly`.
    if (offers.virtualKeyboard && offers.dataControl) {
        reach.paste = PasteRoute::virtualKeyboard;
    } else if (offers.gnomeRemoteDesktop) {
        reach.paste = PasteRoute::gnomeRemoteDesktop;
    } else if (offers.remoteDesktopPortal && offers.dataControl) {
        reach.paste = PasteRoute::remoteDesktopPortal;
    } else if (offers.x11Keystrokes) {
        reach.paste = PasteRoute::x11ApplicationsOnly;
    } else {
        reach.paste = PasteRoute::none;
    }
    // Must come after the paste choice, which it reads: GNOME's service pastes from its own
    // clipboard, so that one wins even when data control is offered. With data control but no
    // paste route, the text still goes to the compositor's clipboard.
    if (reach.paste == PasteRoute::gnomeRemoteDesktop) {
        reach.clipboard = ClipboardRoute::gnomeRemoteDesktop;
    } else if (offers.dataControl) {
        reach.clipboard = ClipboardRoute::dataControl;
    } else {
        reach.clipboard = ClipboardRoute::x11ApplicationsOnly;
    }
    return reach;
}

std::string_view chordSourceName(ChordSource source) {
    switch (source) {
        case ChordSource::keyboard:
            return "the keyboard";
        case ChordSource::compositorBindings:
            return "the compositor's bindings";
        case ChordSource::shortcutsPortal:
            return "the portal's shortcuts";
        case ChordSource::holdCommands:
            return "the hold commands";
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return "?";
}

std::string_view pasteRouteName(PasteRoute route) {
    switch (route) {
        case PasteRoute::x11Keystrokes:
            return "XTEST";
        case PasteRoute::virtualKeyboard:
            return "a virtual keyboard";
        case PasteRoute::gnomeRemoteDesktop:
            return "GNOME's remote desktop";
        case PasteRoute::remoteDesktopPortal:
            return "the portal's remote desktop";
        case PasteRoute::x11ApplicationsOnly:
            return "XTEST into XWayland's windows only";
        case PasteRoute::none:
            return "nothing (the text stays on the clipboard)";
    }
    return "?";
}

std::string_view clipboardRouteName(ClipboardRoute route) {
    switch (route) {
        case ClipboardRoute::x11:
            return "X11's";
        case ClipboardRoute::dataControl:
            return "the compositor's, through data control";
        case ClipboardRoute::gnomeRemoteDesktop:
            return "GNOME's remote desktop session's";
        case ClipboardRoute::x11ApplicationsOnly:
            return "XWayland's";
    }
    return "?";
}

}  // namespace talvo
