#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace talvo {

// How Talvo's windows look, as the user chose it: as the desktop asks, or always light or dark.
enum class Appearance { system = 1, light, dark };

enum class ColorScheme { light, dark };

// The preference holding the choice, by its name below.
inline constexpr const char* kAppearancePreference = "appearance";

// Names as stored in the preferences.
std::string_view appearanceName(Appearance appearance);
std::optional<Appearance> appearanceFromName(std::string_view name);

// The choices settings offer, in order, and how each is named there.
inline constexpr Appearance kAppearanceChoices[] = {Appearance::system, Appearance::light,
                                                    Appearance::dark};
std::string_view appearanceLabel(Appearance appearance);

// The scheme the windows use. `desktopColorScheme` is the desktop's own wish as the freedesktop
// "color-scheme" setting states it (1 asks for dark, 2 for light, 0 for no preference), absent
// where the desktop does not say; without a wish for dark, the windows are light.
ColorScheme colorSchemeFor(Appearance chosen, std::optional<std::uint32_t> desktopColorScheme);

// Colours as "#rrggbb".
struct SchemeColors {
    std::string_view window;
    std::string_view windowText;
    std::string_view base;
    std::string_view alternateBase;
    std::string_view text;
    std::string_view button;
    std::string_view buttonText;
    std::string_view light;
    std::string_view mid;
    std::string_view dark;
    std::string_view placeholderText;
    std::string_view highlight;
    std::string_view highlightedText;
    std::string_view link;
    // Done, saved, granted.
    std::string_view success;
    // Errors.
    std::string_view failure;
};

// The dark scheme's colours. The light scheme keeps the toolkit's own palette but for the two
// accents, which `accentsFor` gives for both.
const SchemeColors& darkSchemeColors();
struct Accents {
    std::string_view success;
    std::string_view failure;
    // Something to do: a missing grant, a sign-in on its way.
    std::string_view warning;
};
Accents accentsFor(ColorScheme scheme);

}  // namespace talvo
