/*
 * Checks where the HUD panel and ordinary windows are placed on a desk of two unequal screens. A
 * screen is chosen first, from the focused output, the pointer or the primary index, and the
 * origin is then worked out from that screen's usable area. The panel sits near the bottom, while
 * windows are centred and kept from starting above or left of the area. No position is returned
 * when no screen can be chosen.
 */
#include <gtest/gtest.h>

#include "ui/HUDPlacement.h"

namespace talvo::testing {
namespace {

class FakeScreens final : public Screens {
  public:
    // `primaryIndex` counts into this list and may point past its end, as one case below does on
    // purpose.
    std::vector<ScreenInfo> list;
    std::optional<Point> pointerAt;
    std::optional<std::size_t> primaryIndex;

    std::vector<ScreenInfo> screens() const override { return list; }
    std::optional<Point> pointer() const override { return pointerAt; }
    std::optional<std::size_t> primary() const override { return primaryIndex; }
    std::optional<Rect> focusedOutput() const override { return focused; }
    std::optional<Rect> focused;
};

// A 1080p screen with a 32-pixel panel along its bottom, and a denser 1440p screen to its right
// with a 28-pixel bar along its top.
const ScreenInfo kLeft{{0, 0, 1920, 1080}, {0, 0, 1920, 1048}, 1.0};
// The bar shifts the usable top to 28 but leaves the bottom at 28 + 1412 = 1440, whereas the left
// screen's usable bottom is 1048, above its real edge.
const ScreenInfo kRight{{1920, 0, 2560, 1440}, {1920, 28, 2560, 1412}, 2.0};
// Centred on the usable area, the panel's bottom edge 60 above the usable area's bottom.
const Point kOnLeft{960 - 190, 1048 - 60 - 128};
// The default panel is 380 by 128, so the two expected origins are (770, 860) and (3010, 1252).
const Point kOnRight{1920 + 1280 - 190, 1440 - 60 - 128};

TEST(HUDPlacementTest, GoesToTheFocusedOutputElseTheScreenUnderThePointerElseThePrimary) {
    struct Case {
        const char* what;
        std::optional<Point> pointer;
        std::optional<std::size_t> primary;
        std::optional<Point> origin;
        std::optional<Rect> focused = std::nullopt;
    };
    // A screen includes its left and top edges but not its right and bottom ones: x 1920 is on the
    // right screen, and y 1080 is already off the left one. Where focus or the pointer should
    // decide, the primary is usually the other screen, so a wrong fallback shows up.
    const Case cases[] = {
        // A compositor that tells where the focus is wins over the pointer it reports at 0,0.
        {"focus on the right output", Point{0, 0}, 0, kOnRight, Rect{1920, 0, 2560, 1440}},
        {"focus on an output no screen covers", Point{500, 500}, 1, kOnLeft,
         Rect{9000, 0, 100, 100}},
        {"pointer on the left screen", Point{500, 500}, 1, kOnLeft},
        {"pointer on the right screen", Point{3000, 1300}, 0, kOnRight},
        {"pointer on the shared edge", Point{1920, 500}, 0, kOnRight},
        {"pointer just left of the shared edge", Point{1919.5, 500}, 1, kOnLeft},
        {"pointer on the top edge", Point{100, 0}, 1, kOnLeft},
        {"pointer on the bottom edge", Point{100, 1080}, 1, kOnRight},
        {"pointer below the shorter screen", Point{100, 1200}, 0, kOnLeft},
        {"pointer below the shorter screen", Point{100, 1200}, 1, kOnRight},
        {"pointer unknown", std::nullopt, 1, kOnRight},
        {"pointer nowhere, no primary", Point{-10, -10}, std::nullopt, std::nullopt},
        {"pointer nowhere, primary gone", Point{-10, -10}, 2, std::nullopt},
    };
    for (const Case& c : cases) {
        FakeScreens screens;
        screens.list = {kLeft, kRight};
        screens.pointerAt = c.pointer;
        screens.primaryIndex = c.primary;
        screens.focused = c.focused;
        // 9 stands for no primary in the message; no case uses it as an index.
        EXPECT_EQ(hudOrigin(screens), c.origin) << c.what << ", primary " << c.primary.value_or(9);
    }
}

TEST(HUDPlacementTest, WithoutScreensThePanelStaysPut) {
    FakeScreens screens;
    // Both hints are set although the list is empty, so index 0 must be checked against the list
    // before use.
    screens.pointerAt = Point{0, 0};
    screens.primaryIndex = 0;
    EXPECT_EQ(hudOrigin(screens), std::nullopt);
}

TEST(HUDPlacementTest, CentresPanelsOfOtherSizes) {
    EXPECT_EQ(hudOrigin({kRight}, {Point{2000, 100}, 0}, Size{200, 40}),
              (Point{1920 + 1280 - 100, 1440 - 60 - 40}));
}

TEST(WindowPlacementTest, AWindowOpensCentredAndWhollyOnThePointersScreen) {
    struct Case {
        const char* what;
        std::optional<Point> pointer;
        Size window;
        std::optional<Point> origin;
    };
    // Offsets are half the spare room: (2560 - 520) / 2 = 1020 and (1412 - 480) / 2 = 466, below
    // the 28 bar. A window 1200 tall would centre at -76 and is held at 0; one 3000 wide would
    // start at 1700 and is held at 1920.
    const Case cases[] = {
        {"on the pointer's screen", Point{2000, 100}, {520, 480}, Point{1920 + 1020, 28 + 466}},
        {"the primary without a pointer", std::nullopt, {520, 480}, Point{700, 284}},
        {"off every screen: the primary", Point{-50, -50}, {520, 480}, Point{700, 284}},
        {"taller than the usable area: its top shown", Point{10, 10}, {600, 1200}, Point{660, 0}},
        {"wider than the screen: its left shown",
         Point{2000, 100},
         {3000, 400},
         Point{1920, 28 + 506}},
    };
    for (const Case& c : cases) {
        // The primary is the left screen throughout, so cases without a usable pointer are
        // expected there.
        EXPECT_EQ(windowOrigin({kLeft, kRight}, {c.pointer, 0}, c.window), c.origin) << c.what;
    }
    EXPECT_EQ(windowOrigin({}, {Point{1, 1}, std::nullopt}, {520, 480}), std::nullopt);
}

}  // namespace
}  // namespace talvo::testing
