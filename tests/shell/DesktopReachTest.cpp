#include <gtest/gtest.h>

#include "shell/DesktopReach.h"

namespace talvo {
namespace {

TEST(DesktopReachTest, TheSessionsEnvironmentTellsTheDesktop) {
    struct Case {
        std::map<std::string, std::string> environment;
        DesktopKind desktop;
    };
    const Case cases[] = {
        {{{"DISPLAY", ":0"}}, DesktopKind::x11},
        // A display of Wayland's left over in an X11 session does not make it one.
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "x11"}}, DesktopKind::x11},
        {{{"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", "/run/sway.sock"}}, DesktopKind::sway},
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
         DesktopKind::gnome},
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "KDE"}}, DesktopKind::kde},
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "Hyprland"}},
         DesktopKind::wlroots},
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"HYPRLAND_INSTANCE_SIGNATURE", "x"}},
         DesktopKind::wlroots},
        // A name inside another is not that desktop.
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "GNOME-Flashback-ish"}},
         DesktopKind::otherWayland},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, DesktopKind::otherWayland},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(desktopKindFrom(c.environment), c.desktop)
            << (c.environment.count("XDG_CURRENT_DESKTOP") != 0
                    ? c.environment.at("XDG_CURRENT_DESKTOP")
                    : "");
    }
}

TEST(DesktopReachTest, TheBestOfWhatIsOfferedServesInItsOrder) {
    using C = ChordSource;
    using P = PasteRoute;
    using B = ClipboardRoute;
    struct Case {
        const char* what;
        DesktopKind desktop;
        DesktopOffers offers;
        DesktopReach reach;
    };
    const DesktopOffers xwayland{.x11KeyEvents = true, .x11Keystrokes = true};
    DesktopOffers sway = xwayland;
    sway.compositorBindings = sway.virtualKeyboard = sway.dataControl = true;
    DesktopOffers noDataControl = sway;
    noDataControl.dataControl = false;
    DesktopOffers gnome = xwayland;
    gnome.gnomeRemoteDesktop = gnome.remoteDesktopPortal = true;
    DesktopOffers kde = xwayland;
    kde.shortcutsPortal = kde.remoteDesktopPortal = kde.dataControl = true;
    DesktopOffers portalOnly = xwayland;
    portalOnly.remoteDesktopPortal = true;
    const Case cases[] = {
        {"X11 hears and pastes itself",
         DesktopKind::x11,
         sway,
         {DesktopKind::x11, C::keyboard, P::x11Keystrokes, B::x11}},
        {"sway",
         DesktopKind::sway,
         sway,
         {DesktopKind::sway, C::compositorBindings, P::virtualKeyboard, B::dataControl}},
        {"a virtual keyboard is no use without a clipboard Wayland's windows read",
         DesktopKind::sway,
         noDataControl,
         {DesktopKind::sway, C::compositorBindings, P::x11ApplicationsOnly,
          B::x11ApplicationsOnly}},
        {"GNOME's own service before the portal",
         DesktopKind::gnome,
         gnome,
         {DesktopKind::gnome, C::holdCommands, P::gnomeRemoteDesktop, B::gnomeRemoteDesktop}},
        {"KDE",
         DesktopKind::kde,
         kde,
         {DesktopKind::kde, C::shortcutsPortal, P::remoteDesktopPortal, B::dataControl}},
        {"the portal's paste needs a clipboard Wayland's windows read",
         DesktopKind::kde,
         portalOnly,
         {DesktopKind::kde, C::holdCommands, P::x11ApplicationsOnly, B::x11ApplicationsOnly}},
        {"nothing at all",
         DesktopKind::otherWayland,
         {},
         {DesktopKind::otherWayland, C::holdCommands, P::none, B::x11ApplicationsOnly}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chooseDesktopReach(c.desktop, c.offers), c.reach) << c.what;
    }
}

}  // namespace
}  // namespace talvo
