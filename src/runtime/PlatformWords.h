#pragma once

#include <string>

namespace talvo {

// How texts name the computer and the place of Talvo's icon, which differ between desktops: a
// Mac has a menu bar, a Linux desktop a system tray. Set once at start-up, before any window or
// alert exists and before other threads read it; the Mac's words otherwise.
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
        return words;
    }
};

const PlatformWords& platformWords();
void setPlatformWords(PlatformWords words);

}  // namespace talvo
