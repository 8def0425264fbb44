#pragma once

#include <optional>
#include <string>

#include "ui/HudPlacement.h"

namespace talvo {

// What the menu panel shows today: its actions and the version footer.
struct MenuPanelModel {
    static constexpr const char* kSettingsLabel = "Settings…";
    static constexpr const char* kQuitLabel = "Quit Talvo";
    static constexpr Size kSize{300, 160};
    // Between the panel and the tray icon it hangs from.
    static constexpr double kGap = 4;

    // "Talvo <version> (<build>)", a missing value shown as "?".
    static std::string footer(const std::optional<std::string>& version,
                              const std::optional<std::string>& build);
};

// Where the panel opens: hanging from the tray icon (below it when the icon is in the top half
// of its screen, above it otherwise, right edges aligned), kept inside the usable area; at the
// usable area's top right corner when there is no tray icon to hang from.
Point menuPanelOrigin(const std::optional<Rect>& trayIcon, const Rect& available, Size panel);

}  // namespace talvo
