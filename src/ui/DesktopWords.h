#pragma once

#include "runtime/PlatformWords.h"
#include "shell/DesktopReach.h"

namespace talvo {

// The words of a Linux desktop as Talvo reaches it: on X11 the grants are the X server's; on
// Wayland the keys and the paste steps say how they come to Talvo on this desktop, what the user
// sets up for them, and what Talvo cannot do here.
PlatformWords desktopWords(const DesktopReach& reach);

// What the user copies to set the keys up: the command a desktop's own shortcut runs.
inline constexpr const char* kToggleCommand = "talvo --toggle";

}  // namespace talvo
