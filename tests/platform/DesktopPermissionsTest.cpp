#include <gtest/gtest.h>

#include "platform/linux/DesktopPermissions.h"
#include "runtime/Log.h"

namespace talvo::testing {
namespace {

TEST(DesktopPermissionsTest, TheMicrophoneIsTriedWhenFirstAskedAndADenialIsTriedAgain) {
    ScopedLogCapture logs;
    std::vector<Expected<Done>> answers = {fail("Microphone", 1, "Connection refused"), Done{}};
    int tries = 0;
    DesktopPermissions permissions(
        {[&]() -> Expected<Done> { return answers.at(std::min<std::size_t>(tries++, 1)); },
         [] { return true; }, [] { return true; }},
        {});
    EXPECT_EQ(tries, 0) << "nothing is tried before anyone asks";
    EXPECT_EQ(permissions.microphoneAuthorization(), MicrophoneAuthorization::denied);
    EXPECT_TRUE(logs->contains("Permissions", LogLevel::error, "microphone: Connection refused"));

    bool granted = false;
    permissions.requestMicrophoneAccess([&](bool answer) { granted = answer; });
    EXPECT_TRUE(granted) << "the sound server came up since";
    EXPECT_EQ(permissions.microphoneAuthorization(), MicrophoneAuthorization::authorized);
    EXPECT_EQ(tries, 2) << "an authorized microphone is not probed again";
}

TEST(DesktopPermissionsTest, TheKeyboardGrantsFollowTheXServerAndWaylandIsNamed) {
    ScopedLogCapture logs;
    bool xTest = false;
    bool rawEvents = true;
    DesktopPermissions permissions(
        {[] { return Expected<Done>{Done{}}; }, [&] { return xTest; }, [&] { return rawEvents; }},
        {{"XDG_SESSION_TYPE", "wayland"}});
    EXPECT_TRUE(logs->contains("Permissions", LogLevel::defaultLevel,
                               "this is a Wayland session: Talvo hears the chord and pastes "
                               "only in X11 applications (through XWayland); Wayland support "
                               "comes later"));
    EXPECT_FALSE(permissions.isProcessTrusted());
    EXPECT_FALSE(permissions.isAccessibilityTrusted());
    EXPECT_TRUE(permissions.checkInputMonitoringAccess());
    xTest = true;
    rawEvents = false;
    EXPECT_TRUE(permissions.isAccessibilityTrusted());
    EXPECT_FALSE(permissions.requestInputMonitoringAccess());
}

}  // namespace
}  // namespace talvo::testing
