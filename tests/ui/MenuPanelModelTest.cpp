#include <gtest/gtest.h>

#include "ui/MenuPanelModel.h"

namespace talvo {
namespace {

TEST(MenuPanelModelTest, TheFooterNamesTheVersionAndBuild) {
    EXPECT_EQ(MenuPanelModel::footer("1.4", "57"), "Talvo 1.4 (57)");
    EXPECT_EQ(MenuPanelModel::footer(std::nullopt, "57"), "Talvo ? (57)");
    EXPECT_EQ(MenuPanelModel::footer("1.4", std::nullopt), "Talvo 1.4 (?)");
}

TEST(MenuPanelModelTest, ThePanelHangsFromTheTrayIconInsideTheUsableArea) {
    // A 1920 × 1080 screen whose top 24 pixels are a panel holding the tray.
    const Rect available{0, 24, 1920, 1056};
    const Size panel{300, 160};
    struct Case {
        const char* what;
        std::optional<Rect> icon;
        Point origin;
    };
    const Case cases[] = {
        {"tray at the top right", Rect{1880, 0, 24, 24}, {1604, 28}},
        {"tray at the top left", Rect{10, 0, 24, 24}, {0, 28}},
        {"tray at the bottom", Rect{1500, 1056, 24, 24}, {1224, 892}},
        {"icon at the far right edge", Rect{1900, 0, 24, 24}, {1620, 28}},
        {"no tray", std::nullopt, {1620, 24}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(menuPanelOrigin(c.icon, available, panel), c.origin) << c.what;
    }
}

}  // namespace
}  // namespace talvo
