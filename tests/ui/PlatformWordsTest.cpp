#include <gtest/gtest.h>

#include "app/DictationPipeline.h"
#include "runtime/ManualMainQueue.h"
#include "runtime/PlatformWords.h"
#include "ui/AccountSettingsModel.h"
#include "ui/HUDViewModel.h"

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
        SCOPED_TRACE(c.words.computer);
        setPlatformWords(c.words);
        EXPECT_EQ(AccountSettingsModel::notSignedInHint(), c.hint);
        EXPECT_EQ(AccountSettingsModel::signOutDescription(), c.signOut);
        HUDViewModel hud(queue);
        hud.update(HUDStatus::signInRequired(), HUDFlavor::plain());
        EXPECT_EQ(hud.content().get().subtitle, c.hudSubtitle);
        EXPECT_EQ(DictationPipeline::sessionExpiredAlert().informativeText, c.expired);
    }
    setPlatformWords(PlatformWords::mac());
}

}  // namespace
}  // namespace talvo
