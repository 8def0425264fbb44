#pragma once

#include <optional>

#include "shell/Screens.h"

namespace talvo {

inline constexpr Size kHUDSize{380, 128};
// The gap between the panel's bottom edge and the bottom of the usable area.
inline constexpr double kHUDBottomMargin = 60;

// The top-left corner for the panel: centred at the bottom of the screen the pointer is on, else
// of the primary screen. None when there is no screen to place it on; the panel then stays where
// it is.
std::optional<Point> hudOrigin(const std::vector<ScreenInfo>& screens, std::optional<Point> pointer,
                               std::optional<std::size_t> primary, Size panel = kHUDSize);
std::optional<Point> hudOrigin(const Screens& screens, Size panel = kHUDSize);

// The top-left corner for a window opening: centred in the usable area of the screen the pointer
// is on, else of the primary screen, and moved to lie wholly on it (its top-left corner visible
// when it is larger). None when there is no screen.
std::optional<Point> windowOrigin(const std::vector<ScreenInfo>& screens,
                                  std::optional<Point> pointer, std::optional<std::size_t> primary,
                                  Size window);
std::optional<Point> windowOrigin(const Screens& screens, Size window);

}  // namespace talvo
