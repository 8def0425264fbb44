/*
 * Checks the texts that differ between desktops by passing one PlatformWords value to the account
 * settings, the HUD, the expiry alert and the onboarding wording. The first test walks a table
 * with a row for each desktop, and the second builds onboarding wording with and without an
 * explicit desktop.
 */
#include <gtest/gtest.h>

#include "app/DictationPipeline.h"
#include "runtime/ManualMainQueue.h"
#include "runtime/PlatformWords.h"
#include "ui/AccountSettingsModel.h"
#include "ui/HUDViewModel.h"
#include "ui/OnboardingModel.h"

namespace talvo {
namespace {

TEST(PlatformWordsTest, TextsNameThisDesktopsIconPlaceAndComputer) {
    struct Case {
        PlatformWords words;
        const char* hint;
        const char* signOut;
        const char* hudSubtitle;
        const char* expired;
    };
    const Case cases[] = {
        {PlatformWords::mac(), "Click the Talvo icon in the menu bar to sign in.",
         "Sign out of Talvo on this Mac.", "Open the menu bar icon",
         "Your Talvo session expired. Please sign in again from the menu bar."},
        {PlatformWords::linuxDesktop(), "Click the Talvo icon in the system tray to sign in.",
         "Sign out of Talvo on this computer.", "Open the system tray icon",
         "Your Talvo session expired. Please sign in again from the system tray."},
    };
    ManualMainQueue queue;
    for (const Case& c : cases) {
        // Names the row in a failure, since the checks below are shared by both.
        SCOPED_TRACE(c.words.computer);
        EXPECT_EQ(AccountSettingsModel::notSignedInHint(c.words), c.hint);
        EXPECT_EQ(AccountSettingsModel::signOutDescription(c.words), c.signOut);
        HUDViewModel hud(queue, c.words);
        hud.update(HUDStatus::signInRequired(), HUDFlavor::plain());
        // The queue is never run here, so the subtitle has to be in place as soon as update
        // returns.
        EXPECT_EQ(hud.content().get().subtitle, c.hudSubtitle);
        EXPECT_EQ(DictationPipeline::sessionExpiredAlert(c.words).informativeText, c.expired);
    }
}

TEST(PlatformWordsTest, OnboardingTakesTheDesktopsGrantWordsWithItsChord) {
    const OnboardingWording x11 =
        OnboardingWording::forDesktop(PlatformWords::linuxDesktop(), "Fn or Control+Alt");
    EXPECT_EQ(x11.words.accessibilityTitle, "Paste into apps");
    // The fallback is the part of the chord text after "or": "Fn or Control+Alt" gives
    // "Control+Alt".
    EXPECT_EQ(x11.fallbackChord, "Control+Alt");
    // Wording built without a desktop carries the Mac's words.
    const OnboardingWording mac;
    EXPECT_EQ(mac.words.accessibilityTitle, "Allow Accessibility");
}

}  // namespace
}  // namespace talvo
