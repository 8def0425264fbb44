/*
 * Works out where the HUD panel and a newly opened window go. Both pick a screen through
 * `targetScreen`, matching the pointer against full frames, and then place within that screen's
 * available area. The overloads taking `Screens` read the current desktop and pass it to the ones
 * working on plain values.
 */
#include "ui/HUDPlacement.h"

#include <algorithm>

namespace talvo {

namespace {

// The screen under the pointer, else the primary one.
const ScreenInfo* targetScreen(const std::vector<ScreenInfo>& screens, std::optional<Point> pointer,
                               std::optional<std::size_t> primary) {
    const ScreenInfo* target = nullptr;
    if (pointer) {
        const auto under = std::ranges::find_if(
            screens, [&](const ScreenInfo& screen) { return screen.frame.contains(*pointer); });
        if (under != screens.end()) {
            // The result points into the caller's vector, so it is valid only while that vector
            // lives unchanged.
            target = &*under;
        }
    }
    // Also reached when the pointer lies on no screen. An index past the end counts as no primary
    // screen.
    if (target == nullptr && primary && *primary < screens.size()) {
        target = &screens[*primary];
    }
    return target;
}

}  // namespace

std::optional<Point> hudOrigin(const std::vector<ScreenInfo>& screens, std::optional<Point> pointer,
                               std::optional<std::size_t> primary, Size panel) {
    const ScreenInfo* target = targetScreen(screens, pointer, primary);
    if (target == nullptr) {
        return std::nullopt;
    }
    const Rect& area = target->available;
    // An available area of 1920 by 1040 at the origin puts a 380 by 128 panel at x = 960 - 190 =
    // 770 and y = 1040 - 60 - 128 = 852.
    return Point{area.centerX() - panel.width * 0.5,
                 area.bottom() - kHUDBottomMargin - panel.height};
}

std::optional<Point> windowOrigin(const std::vector<ScreenInfo>& screens,
                                  std::optional<Point> pointer, std::optional<std::size_t> primary,
                                  Size window) {
    const ScreenInfo* target = targetScreen(screens, pointer, primary);
    if (target == nullptr) {
        return std::nullopt;
    }
    const Rect& area = target->available;
    const auto along = [](double start, double length, double size) {
        const double centred = start + (length - size) * 0.5;
        // `max` has to be outermost so that the start wins for an oversized window: length 1000
        // and size 1200 give centred -100, then -200 from `min`, then 0.
        return std::max(start, std::min(centred, start + length - size));
    };
    return Point{along(area.x, area.width, window.width),
                 along(area.y, area.height, window.height)};
}

std::optional<Point> windowOrigin(const Screens& screens, Size window) {
    return windowOrigin(screens.screens(), screens.pointer(), screens.primary(), window);
}

std::optional<Point> hudOrigin(const Screens& screens, Size panel) {
    return hudOrigin(screens.screens(), screens.pointer(), screens.primary(), panel);
}

}  // namespace talvo
