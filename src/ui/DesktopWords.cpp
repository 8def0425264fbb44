/*
 * Builds the user-facing texts for a desktop by taking the Linux defaults and overwriting those
 * that do not fit the chosen routes. An X11 desktop keeps the defaults untouched. On Wayland one
 * helper writes the texts about the keys, from the chord source and sometimes the desktop, and the
 * other those about pasting, from the paste route alone. The two helpers write different fields,
 * so neither depends on the other having run.
 */
#include "ui/DesktopWords.h"

namespace talvo {

namespace {

// Shared by two routes: the note on a finished paste when only X11 apps can be reached, and the
// accessibility note when there is no paste route at all.
constexpr const char* kCopiedWordsNote =
    "Where Talvo cannot paste, your words are left on the clipboard: press Control+V to paste "
    "them.";

// Sets the words common to all Wayland chord sources, then those of the one in use. Hold commands
// leave the first switch with `break`, because their instructions also depend on the desktop.
void setKeysWords(PlatformWords& words, const DesktopReach& reach) {
    words.keyTap = "the desktop's shortcuts";
    words.keyTapFailed = "the desktop's shortcuts are not set up";
    // Only the portal case fills this again, as the portal is the one source Talvo can ask; the
    // others are set up by the user outside Talvo.
    words.inputMonitoringButton.clear();
    words.keysSetUpInOnboarding = true;
    switch (reach.chord) {
        // `chooseDesktopReach` never pairs this source with a Wayland desktop; a reach built
        // otherwise gets just the common words above.
        case ChordSource::keyboard:
            return;
        case ChordSource::compositorBindings:
            // The switch looks at the source alone, yet these texts name sway, because the offer
            // of compositor bindings stands for sway's IPC. Bindings from a second compositor
            // would need a choice by desktop here.
            words.pasteGrantQuery = "sway's bindings heard and the paste keystroke available";
            words.inputMonitoringTitle = "Add Talvo's keys to sway";
            words.inputMonitoringCaption =
                "sway hands the dictation keys to Talvo through bindings in its configuration, "
                "so Talvo reads no other keys.";
            words.inputMonitoringNote =
                "Add these lines to your sway configuration (~/.config/sway/config), then run "
                "swaymsg reload. This step is done once you hold Control+Alt.";
            words.keysGrantDetail = "Add Talvo's lines to sway's configuration";
            words.keysInPlaceNote =
                "Talvo has heard its bindings, so they are in place. After adding a shortcut or "
                "changing its letter, copy these lines again and run swaymsg reload.";
            return;
        case ChordSource::shortcutsPortal:
            words.pasteGrantQuery = "the portal's shortcuts and the paste keystroke available";
            words.inputMonitoringTitle = "Allow Talvo's shortcuts";
            words.inputMonitoringCaption =
                "Your desktop gives Talvo its dictation keys as global shortcuts, which you can "
                "change in the desktop's settings.";
            words.inputMonitoringButton = "Ask again";
            // This note describes the refused state and gives a way round it that needs no portal;
            // `keysInPlaceNote` below is its counterpart for shortcuts that were given.
            words.inputMonitoringNote =
                "The desktop has not given Talvo its shortcuts. Ask again, or bind the command "
                "below to a key in the desktop's keyboard settings: press it to start dictating "
                "and again to finish.";
            words.keysGrantDetail = "The desktop has not given Talvo its shortcuts";
            words.keysInPlaceNote =
                "The desktop has given Talvo its shortcuts; change their keys in its settings.";
            return;
        case ChordSource::holdCommands:
            break;
    }
    // Common to all desktops that use the hold commands; the switch below adds the caption, the
    // note and the grant detail. The hint names no keys, since the user picks the shortcut.
    words.pasteGrantQuery = "the hold commands and the paste keystroke available";
    words.dictationHint = "Press your Talvo shortcut to dictate";
    words.inputMonitoringTitle = "Add a keyboard shortcut";
    words.keysInPlaceNote = "Talvo has heard your shortcut, so it is in place.";
    switch (reach.desktop) {
        case DesktopKind::gnome:
            words.inputMonitoringCaption =
                "GNOME lets no app hear keys typed into others, so a shortcut of your own "
                "starts and finishes dictation.";
            words.inputMonitoringNote =
                "Open Settings → Keyboard → View and Customize Shortcuts → Custom Shortcuts and "
                "add one: name it Talvo, give it the command below and a key such as Super+D. "
                "Press it to start dictating and again to finish; talvo --cancel cancels. This "
                "step is done once you use it.";
            words.keysGrantDetail = "Bind talvo --toggle to a key in GNOME's settings";
            return;
        case DesktopKind::kde:
            words.inputMonitoringCaption =
                "Plasma does not give Talvo its keys, so a shortcut of your own starts and "
                "finishes dictation.";
            words.inputMonitoringNote =
                "Open System Settings → Shortcuts → Custom Shortcuts, add a Global Shortcut → "
                "Command/URL with the command below and choose its key. Press it to start "
                "dictating and again to finish. This step is done once you use it.";
            words.keysGrantDetail = "Bind talvo --toggle to a key in Plasma's settings";
            return;
        // These kinds have no settings path of their own to describe and take the general texts
        // after the switch. Sway gets here when its IPC offers no bindings and there is no
        // shortcuts portal.
        case DesktopKind::x11:
        case DesktopKind::sway:
        case DesktopKind::wlroots:
        case DesktopKind::otherWayland:
            break;
    }
    words.inputMonitoringCaption =
        "This desktop lets no app hear keys typed into others, so shortcuts of your own drive "
        "dictation.";
    // Unlike the GNOME and Plasma notes, this one offers the press and release pair, for desktops
    // whose shortcuts can run on both, with the single command as the fallback.
    words.inputMonitoringNote =
        "In the desktop's keyboard settings, bind talvo --hold-start to a key's press and "
        "talvo --hold-end to its release; where a shortcut runs on press only, bind the command "
        "below and press it again to finish. This step is done once you use one.";
    words.keysGrantDetail = "Bind talvo --toggle to a key in the desktop's settings";
}

// In the cases below, the caption tells how pasting works on the route, while the note covers the
// state in which it is unavailable or still waits for the user.
void setPasteWords(PlatformWords& words, const DesktopReach& reach) {
    words.accessibilityTitle = "Paste into apps";
    // Only the portal route sets a label again, since there the user has a request to allow.
    words.accessibilitySettingsLabel.clear();
    switch (reach.paste) {
        // Not chosen by `chooseDesktopReach` on Wayland, where XTEST counts as
        // `x11ApplicationsOnly`.
        case PasteRoute::x11Keystrokes:
            return;
        case PasteRoute::virtualKeyboard:
            words.accessibilityCaption =
                "Talvo types the paste keystroke on a virtual keyboard of its own, whatever your "
                "layout or the keys you still hold, and puts your clipboard back afterwards.";
            words.accessibilityNote = "This compositor offers Talvo no virtual keyboard.";
            return;
        case PasteRoute::gnomeRemoteDesktop:
            words.accessibilityCaption =
                "Talvo types the paste keystroke through GNOME's remote desktop service, which "
                "shows its sharing icon while Talvo pastes, and puts your clipboard back "
                "afterwards.";
            words.accessibilityNote = "GNOME's remote desktop service does not answer.";
            return;
        case PasteRoute::remoteDesktopPortal:
            words.accessibilityCaption =
                "Talvo types the paste keystroke through the desktop's remote control, which "
                "asks you once each time Talvo starts. Talvo sends no other keys.";
            words.accessibilitySettingsLabel = "Allow pasting";
            words.accessibilityNote =
                "The desktop asks whether Talvo may control the keyboard; Talvo dictates once you "
                "allow it.";
            return;
        case PasteRoute::x11ApplicationsOnly:
            words.accessibilityCaption =
                "On this desktop Talvo can paste only into X11 apps, those that run through "
                "XWayland.";
            // Set for this route alone: the keystroke can be sent and still not reach a Wayland
            // window, so the user is told where the words are.
            words.pasteDoneNote = kCopiedWordsNote;
            words.pasteGrantDetail = "X11 apps only";
            words.accessibilityNote =
                "This desktop takes no synthetic keystrokes from Talvo, not even in X11 apps.";
            return;
        case PasteRoute::none:
            words.accessibilityCaption = "This desktop lets no app type into another.";
            words.accessibilityNote = kCopiedWordsNote;
            return;
    }
}

}  // namespace

PlatformWords desktopWords(const DesktopReach& reach) {
    PlatformWords words = PlatformWords::linuxDesktop();
    // The linuxDesktop texts already suit X11, where Talvo hears the keys itself and pastes with
    // XTEST.
    if (!isWayland(reach.desktop)) {
        return words;
    }
    // Cleared first because the `keyboard` case of `setKeysWords` writes no caption and would
    // otherwise leave the X11 one standing; the other sources write their own.
    words.inputMonitoringCaption.clear();
    setKeysWords(words, reach);
    setPasteWords(words, reach);
    return words;
}

}  // namespace talvo
