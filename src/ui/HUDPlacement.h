#pragma once

#include <optional>

#include "shell/Screens.h"

namespace talvo {

inline constexpr Size kHUDSize{380, 128};
// The gap between the panel's bottom edge and the bottom of the usable area.
inline constexpr double kHUDBottomMargin = 60;

// Where the user is: the screen of the output that has the keyboard focus, where the desktop
// tells it; else the screen the pointer is on; else the primary screen.
struct ScreenChoice {
    std::optional<Point> pointer;
    std::optional<std::size_t> primary;
    std::optional<Rect> focusedOutput{};
};

// The top-left corner for the panel: centred at the bottom of the screen the user is on. None
// when there is no screen to place it on; the panel then stays where it is.
std::optional<Point> hudOrigin(const std::vector<ScreenInfo>& screens, const ScreenChoice& choice,
                               Size panel = kHUDSize);
std::optional<Point> hudOrigin(const Screens& screens, Size panel = kHUDSize);

// The top-left corner for a window opening: centred in the usable area of the screen the user
// is on, and moved to lie wholly on it (its top-left corner visible when it is larger). None when
// there is no screen.
std::optional<Point> windowOrigin(const std::vector<ScreenInfo>& screens,
                                  const ScreenChoice& choice, Size window);
std::optional<Point> windowOrigin(const Screens& screens, Size window);

}  // namespace talvo
