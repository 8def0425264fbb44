#include "ui/MenuPanelModel.h"

#include <algorithm>

namespace talvo {

std::string MenuPanelModel::footer(const std::optional<std::string>& version,
                                   const std::optional<std::string>& build) {
    return "Talvo " + version.value_or("?") + " (" + build.value_or("?") + ")";
}

Point menuPanelOrigin(const std::optional<Rect>& trayIcon, const Rect& available, Size panel) {
    const double maxX = std::max(available.x, available.right() - panel.width);
    const double maxY = std::max(available.y, available.bottom() - panel.height);
    if (!trayIcon) {
        return {maxX, available.y};
    }
    const bool iconAtTop =
        trayIcon->y + trayIcon->height * 0.5 < available.y + available.height * 0.5;
    const double x = std::clamp(trayIcon->right() - panel.width, available.x, maxX);
    const double y = iconAtTop ? trayIcon->bottom() + MenuPanelModel::kGap
                               : trayIcon->y - MenuPanelModel::kGap - panel.height;
    return {x, std::clamp(y, available.y, maxY)};
}

}  // namespace talvo
