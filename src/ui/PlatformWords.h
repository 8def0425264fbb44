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

    static PlatformWords mac() { return {}; }
    static PlatformWords linuxDesktop() { return {"computer", "system tray", "Control+V"}; }
};

const PlatformWords& platformWords();
void setPlatformWords(PlatformWords words);

}  // namespace talvo
