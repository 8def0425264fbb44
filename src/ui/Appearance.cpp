/*
 * Turns the appearance choice into its stored name, its settings label, and the scheme and accents
 * to draw with. A stored name comes back through `appearanceFromName`, and `colorSchemeFor` then
 * settles the choice against the desktop's wish.
 */
#include "ui/Appearance.h"

namespace talvo {

std::string_view appearanceName(Appearance appearance) {
    switch (appearance) {
        case Appearance::system:
            return "system";
        case Appearance::light:
            return "light";
        case Appearance::dark:
            return "dark";
    }
    return "system";
}

// Searching through `appearanceName` keeps reading and writing in agreement, but a choice absent
// from `kAppearanceChoices` cannot be read back. The match is exact, so "Dark" gives none.
std::optional<Appearance> appearanceFromName(std::string_view name) {
    for (Appearance appearance : kAppearanceChoices) {
        if (appearanceName(appearance) == name) {
            return appearance;
        }
    }
    return std::nullopt;
}

std::string_view appearanceLabel(Appearance appearance) {
    switch (appearance) {
        case Appearance::system:
            return "Match the desktop";
        case Appearance::light:
            return "Light";
        case Appearance::dark:
            return "Dark";
    }
    return "Match the desktop";
}

ColorScheme colorSchemeFor(Appearance chosen, std::optional<std::uint32_t> desktopColorScheme) {
    switch (chosen) {
        case Appearance::light:
            return ColorScheme::light;
        case Appearance::dark:
            return ColorScheme::dark;
        case Appearance::system:
            break;
    }
    // An absent wish compares unequal to 1, so it ends up light just as 0 and 2 do.
    return desktopColorScheme == 1u ? ColorScheme::dark : ColorScheme::light;
}

// The object is static and its views refer to string literals, so callers may keep the reference.
const SchemeColors& darkSchemeColors() {
    static constexpr SchemeColors kDark{
        .window = "#2b2b2d",
        .windowText = "#e8e8ea",
        .base = "#1e1e20",
        .alternateBase = "#262628",
        .text = "#e8e8ea",
        .button = "#3a3a3d",
        .buttonText = "#e8e8ea",
        .light = "#4a4a4e",
        .mid = "#505054",
        .dark = "#19191a",
        .placeholderText = "#a4a4a8",
        .highlight = "#2f6fd0",
        .highlightedText = "#ffffff",
        .link = "#7ab3ff",
        .success = "#5cc977",
        .failure = "#ff7b70",
    };
    return kDark;
}

namespace {
// Reads on both schemes' windows.
constexpr std::string_view kWarning = "#d9831f";
}  // namespace

Accents accentsFor(ColorScheme scheme) {
    // Taken from the palette so that the dark accents have a single definition.
    if (scheme == ColorScheme::dark) {
        return {darkSchemeColors().success, darkSchemeColors().failure, kWarning};
    }
    return {"#1f7a37", "#c0392b", kWarning};
}

}  // namespace talvo
