/*
 * Remembers that keys the user set up have worked, in a preference kept per desktop and chord
 * source. The constructor loads the flag, and `heard` stores it the first time the chord arrives.
 */
#include "ui/ChordSetup.h"

namespace talvo {

namespace {

// These strings become part of stored preference keys, so changing one makes Talvo forget what it
// remembered under it.
std::string_view desktopKey(DesktopKind desktop) {
    switch (desktop) {
        case DesktopKind::x11:
            return "x11";
        case DesktopKind::sway:
            return "sway";
        case DesktopKind::wlroots:
            return "wlroots";
        case DesktopKind::gnome:
            return "gnome";
        case DesktopKind::kde:
            return "kde";
        case DesktopKind::otherWayland:
            break;
    }
    return "wayland";
}

std::string_view sourceKey(ChordSource source) {
    switch (source) {
        case ChordSource::keyboard:
            return "keyboard";
        case ChordSource::compositorBindings:
            return "bindings";
        case ChordSource::shortcutsPortal:
        case ChordSource::holdCommands:
            break;
    }
    return "commands";
}

}  // namespace

std::string ChordSetup::preferenceKey(const DesktopReach& reach) {
    // Sway with its bindings gives "hotkey.heard.sway.bindings".
    return "hotkey.heard." + std::string(desktopKey(reach.desktop)) + "." +
           std::string(sourceKey(reach.chord));
}

ChordSetup::ChordSetup(Preferences& preferences, const DesktopReach& reach)
    : preferences_(preferences), source_(reach.chord), key_(preferenceKey(reach)) {
    // The stored value is read only where the user sets the keys up; elsewhere the flag stays
    // false.
    heard_ = userSetsUp() && preferences_.boolean(key_);
}

bool ChordSetup::heard() {
    if (!userSetsUp() || heard_) {
        return false;
    }
    heard_ = true;
    preferences_.setBoolean(key_, true);
    return true;
}

}  // namespace talvo
