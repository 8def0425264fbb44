#pragma once

#include <string>

namespace talvo {

// How texts name the computer, the place of Talvo's icon and the grants, which differ between
// desktops: a Mac has a menu bar and privacy settings, a Linux desktop a system tray and an X
// server. The composition root picks one and hands it to what words its texts; the Mac's words
// otherwise.
struct PlatformWords {
    std::string computer = "Mac";
    std::string iconPlace = "menu bar";
    // The keys that paste.
    std::string pasteKeys = "Command-V";
    // What a microphone that cannot be granted means here.
    std::string microphoneUnavailable = "Microphone access is restricted";
    // The two grants as this desktop has them: pasting into other applications, and hearing
    // the dictation keys in all of them.
    std::string pasteGrant = "Accessibility";
    std::string keysGrant = "Input Monitoring";
    // Log words: the query for the paste grant, the key tap, and the failure to create it.
    std::string pasteGrantQuery = "AXIsProcessTrusted";
    std::string keyTap = "CGEventTap (keyDown)";
    std::string keyTapFailed = "CGEvent.tapCreate returned nil";

    // The onboarding's steps for the two grants and the microphone.
    std::string accessibilityTitle = "Allow Accessibility";
    std::string inputMonitoringTitle = "Allow Input Monitoring";
    std::string inputMonitoringButton = "Allow Input Monitoring";
    std::string accessibilityCaption =
        "Lets Talvo detect the hotkey and paste your transcript into whatever app you're typing "
        "in.";
    std::string inputMonitoringCaption =
        "Lets Talvo use the Fn (🌐) key as your hotkey without it typing into the app you're in.";
    std::string microphoneSettingsLabel = "Open System Settings";
    std::string microphoneDeclinedNote =
        "Microphone access was declined earlier. Turn it on for Talvo under Privacy & Security → "
        "Microphone.";
    std::string accessibilitySettingsLabel = "Open Accessibility settings";
    std::string accessibilityNote = "Find Talvo in the list and switch it on.";
    std::string inputMonitoringNote =
        "After you switch this on, macOS asks you to quit and reopen Talvo — that's expected. "
        "Reopen it and this window picks up where you left off.";

    // Where the desktop gives Talvo the keys or the paste only partly or through the user's own
    // set-up, what the panel and the onboarding add. Empty where nothing is to be added.
    // The panel's dictation line in place of "Hold <chord> to dictate".
    std::string dictationHint;
    // Under a granted paste step, and beside the granted paste grant in the panel.
    std::string pasteDoneNote;
    std::string pasteGrantDetail;
    // Beside the missing keys grant in the panel.
    std::string keysGrantDetail;
    // Under the keys the user set up, in the settings, once Talvo has heard them.
    std::string keysInPlaceNote;
    // The panel's button for a missing keys grant opens the onboarding, where the steps are,
    // rather than the desktop's settings.
    bool keysSetUpInOnboarding = false;

    static PlatformWords mac() { return {}; }
    static PlatformWords linuxDesktop() {
        PlatformWords words;
        words.computer = "computer";
        words.iconPlace = "system tray";
        words.pasteKeys = "Control+V";
        words.microphoneUnavailable = "No microphone found";
        words.pasteGrant = "Paste into apps";
        words.keysGrant = "Keyboard shortcuts";
        words.pasteGrantQuery = "X11 keystrokes (XTEST) and key events (XInput2) available";
        words.keyTap = "X11 key grab";
        words.keyTapFailed = "the X11 key grab could not be set up";
        // On X11 the grants mean something else: the sound server opens a capture stream, the
        // X server takes synthetic keystrokes (XTEST) and reports key events (XInput2); nothing
        // is switched on in a settings list.
        words.accessibilityTitle = "Paste into apps";
        words.inputMonitoringTitle = "Hear the keyboard shortcuts";
        words.inputMonitoringButton = "Check again";
        words.accessibilityCaption =
            "Talvo pastes your transcript into whatever app you're typing in, with the paste "
            "keystroke, on this X11 desktop.";
        words.inputMonitoringCaption =
            "Talvo hears the dictation keys in every app on this X11 desktop, and takes only the "
            "letters you bind to shortcuts.";
        words.microphoneSettingsLabel = "Open Sound Settings";
        words.microphoneDeclinedNote =
            "The sound server did not open your microphone. Check that one is connected and "
            "chosen as the input in the sound settings.";
        words.accessibilitySettingsLabel = "Open Keyboard Settings";
        words.accessibilityNote =
            "Talvo needs an X11 session whose server takes synthetic keystrokes (XTEST). Wayland "
            "support comes later.";
        words.inputMonitoringNote =
            "Talvo needs an X11 session whose server reports key events (XInput2). Wayland "
            "support comes later.";
        return words;
    }
};

}  // namespace talvo
