/*
 * Checks how the chosen appearance and the desktop's setting combine into a colour scheme, how
 * appearance names are stored and read back, and whether the colours give enough contrast. The
 * first two tests compare results with fixed expectations. The last one takes its colours from the
 * production getters and measures them through contrast(), which calls luminance() on both
 * colours.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "ui/Appearance.h"

namespace talvo {
namespace {

TEST(AppearanceTest, TheChoiceDecidesAndTheDesktopOnlyWhenAskedTo) {
    struct Case {
        Appearance chosen;
        std::optional<std::uint32_t> desktop;
        ColorScheme expected;
    };
    // A fixed choice wins over the desktop: light stays light with desktop value 1, and dark stays
    // dark with 2. For system, 1 gives dark, while a missing value, 0, 2 and 7 give light.
    const Case cases[] = {
        {Appearance::system, std::nullopt, ColorScheme::light},
        {Appearance::system, 0u, ColorScheme::light},
        {Appearance::system, 1u, ColorScheme::dark},
        {Appearance::system, 2u, ColorScheme::light},
        // A value the setting does not define is no wish.
        {Appearance::system, 7u, ColorScheme::light},
        {Appearance::light, 1u, ColorScheme::light},
        {Appearance::dark, 2u, ColorScheme::dark},
        {Appearance::dark, std::nullopt, ColorScheme::dark},
    };
    for (const Case& c : cases) {
        // A missing desktop value is printed as 99, which no case uses, so it can't be mistaken
        // for a real one.
        EXPECT_EQ(colorSchemeFor(c.chosen, c.desktop), c.expected)
            << appearanceName(c.chosen) << " " << c.desktop.value_or(99);
    }
}

TEST(AppearanceTest, StoredNamesRoundTripAndUnknownOnesAreRefused) {
    for (Appearance appearance : kAppearanceChoices) {
        EXPECT_EQ(appearanceFromName(appearanceName(appearance)), appearance);
        EXPECT_FALSE(appearanceLabel(appearance).empty());
    }
    // Matching is case-sensitive.
    EXPECT_EQ(appearanceFromName("Dark"), std::nullopt);
    EXPECT_EQ(appearanceFromName(""), std::nullopt);
}

// Relative luminance and contrast ratio as the web's accessibility guidelines define them.
double luminance(std::string_view hex) {
    double channels[3];
    for (int i = 0; i < 3; ++i) {
        // Expects "#rrggbb": the 1 skips the hash, so for "#efefef" and i = 1 the digits at 3 and
        // 4 give 239 / 255, about 0.937. std::stoi throws on digits it can't parse.
        const double c = std::stoi(std::string(hex.substr(1 + 2 * i, 2)), nullptr, 16) / 255.0;
        channels[i] = c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    return 0.2126 * channels[0] + 0.7152 * channels[1] + 0.0722 * channels[2];
}

double contrast(std::string_view a, std::string_view b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // Ordering by max and min makes the argument order irrelevant. Black and white give 1.05 /
    // 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(AppearanceTest, EveryTextIsReadableOnWhatItIsDrawnOn) {
    const SchemeColors& d = darkSchemeColors();
    struct Pair {
        std::string_view what;
        std::string_view text;
        std::string_view background;
    };
    // The toolkit's own light window, on which the light accents are drawn.
    constexpr std::string_view kLightWindow = "#efefef";
    const Accents light = accentsFor(ColorScheme::light);
    const Pair pairs[] = {
        {"text on window", d.windowText, d.window},
        {"text in fields", d.text, d.base},
        {"button labels", d.buttonText, d.button},
        {"secondary text on window", d.placeholderText, d.window},
        {"placeholders in fields", d.placeholderText, d.base},
        {"links", d.link, d.window},
        {"selected text", d.highlightedText, d.highlight},
        {"dark success", accentsFor(ColorScheme::dark).success, d.window},
        {"dark failure", accentsFor(ColorScheme::dark).failure, d.window},
        {"light success", light.success, kLightWindow},
        {"light failure", light.failure, kLightWindow},
    };
    for (const Pair& p : pairs) {
        EXPECT_GE(contrast(p.text, p.background), 4.5) << p.what;
    }
}

}  // namespace
}  // namespace talvo
