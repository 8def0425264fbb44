#include "ui/HUDPlacement.h"

#include <algorithm>

namespace talvo {

std::optional<Point> hudOrigin(const std::vector<ScreenInfo>& screens, std::optional<Point> pointer,
                               std::optional<std::size_t> primary, Size panel) {
    const ScreenInfo* target = nullptr;
    if (pointer) {
        const auto under = std::ranges::find_if(
            screens, [&](const ScreenInfo& screen) { return screen.frame.contains(*pointer); });
        if (under != screens.end()) {
            target = &*under;
        }
    }
    if (target == nullptr && primary && *primary < screens.size()) {
        target = &screens[*primary];
    }
    if (target == nullptr) {
        return std::nullopt;
    }
    const Rect& area = target->available;
    return Point{area.centerX() - panel.width * 0.5,
                 area.bottom() - kHUDBottomMargin - panel.height};
}

std::optional<Point> hudOrigin(const Screens& screens, Size panel) {
    return hudOrigin(screens.screens(), screens.pointer(), screens.primary(), panel);
}

}  // namespace talvo
