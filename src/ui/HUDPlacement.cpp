/*
 * Finds the screen the user is on and works out a top-left corner on it, for the panel or for a
 * window. Screens are looked up by their full frame, but placing uses only the available area. The
 * overloads taking `Screens` read its current state and pass plain values to the others, which do
 * the arithmetic.
 */
#include "ui/HUDPlacement.h"

#include <algorithm>

namespace talvo {

namespace {

const ScreenInfo* screenAt(const std::vector<ScreenInfo>& screens, Point point) {
    const auto under = std::ranges::find_if(
        screens, [&](const ScreenInfo& screen) { return screen.frame.contains(point); });
    // Points into `screens`, so it is valid only while that vector lives unchanged.
    return under == screens.end() ? nullptr : &*under;
}

const ScreenInfo* targetScreen(const std::vector<ScreenInfo>& screens, const ScreenChoice& choice) {
    const ScreenInfo* target = nullptr;
    if (choice.focusedOutput) {
        const Rect& output = *choice.focusedOutput;
        // The output is matched by its centre, so its rectangle need not equal a screen's frame
        // exactly.
        target = screenAt(screens, {output.centerX(), output.y + output.height * 0.5});
    }
    if (target == nullptr && choice.pointer) {
        target = screenAt(screens, *choice.pointer);
    }
    // An index past the end counts as no primary screen.
    if (target == nullptr && choice.primary && *choice.primary < screens.size()) {
        target = &screens[*choice.primary];
    }
    return target;
}

ScreenChoice choiceOf(const Screens& screens) {
    return {screens.pointer(), screens.primary(), screens.focusedOutput()};
}

}  // namespace

std::optional<Point> hudOrigin(const std::vector<ScreenInfo>& screens, const ScreenChoice& choice,
                               Size panel) {
    const ScreenInfo* target = targetScreen(screens, choice);
    if (target == nullptr) {
        return std::nullopt;
    }
    const Rect& area = target->available;
    // On an area of 1920 by 1080 at the origin, a 380 by 128 panel lands at (770, 892).
    return Point{area.centerX() - panel.width * 0.5,
                 area.bottom() - kHUDBottomMargin - panel.height};
}

std::optional<Point> windowOrigin(const std::vector<ScreenInfo>& screens,
                                  const ScreenChoice& choice, Size window) {
    const ScreenInfo* target = targetScreen(screens, choice);
    if (target == nullptr) {
        return std::nullopt;
    }
    const Rect& area = target->available;
    const auto along = [](double start, double length, double size) {
        const double centred = start + (length - size) * 0.5;
        // The outer max must come last: with length 1000 and size 1200 the inner min gives -200,
        // and max brings it back to the start.
        return std::max(start, std::min(centred, start + length - size));
    };
    return Point{along(area.x, area.width, window.width),
                 along(area.y, area.height, window.height)};
}

std::optional<Point> windowOrigin(const Screens& screens, Size window) {
    return windowOrigin(screens.screens(), choiceOf(screens), window);
}

std::optional<Point> hudOrigin(const Screens& screens, Size panel) {
    return hudOrigin(screens.screens(), choiceOf(screens), panel);
}

}  // namespace talvo
