/*
 * Checks how the desktop's way of delivering key chords decides what the user must set up and
 * which words the settings show. Each test starts from a `DesktopReach`, passes it to `ChordSetup`
 * or `desktopWords`, and compares the resulting state or text. What has been heard is kept in the
 * preferences, so separate `ChordSetup` objects sharing one store play the part of successive
 * runs.
 */
#include <gtest/gtest.h>

#include "support/MemoryPreferences.h"
#include "ui/ChordSetup.h"
#include "ui/DesktopWords.h"
#include "ui/ShortcutsModel.h"

namespace talvo::testing {
namespace {

const DesktopReach kSway{DesktopKind::sway, ChordSource::compositorBindings,
                         PasteRoute::virtualKeyboard, ClipboardRoute::dataControl};
const DesktopReach kGnome{DesktopKind::gnome, ChordSource::holdCommands,
                          PasteRoute::gnomeRemoteDesktop, ClipboardRoute::gnomeRemoteDesktop};
// The default value is what these tests use for X11.
const DesktopReach kX11{};

TEST(ChordSetupTest, KeysTheUserSetsUpAreInPlaceOnceHeardOnThatDesktopForGood) {
    MemoryPreferences preferences;
    {
        // The inner scope ends this object before the checks below, so what they find can only
        // have come through `preferences`.
        ChordSetup setup(preferences, kSway);
        EXPECT_TRUE(setup.userSetsUp());
        EXPECT_FALSE(setup.inPlace());
        EXPECT_TRUE(setup.heard());
        EXPECT_TRUE(setup.inPlace());
        EXPECT_FALSE(setup.heard()) << "only the first tells of a change";
    }
    EXPECT_TRUE(ChordSetup(preferences, kSway).inPlace()) << "the next run remembers";
    EXPECT_FALSE(ChordSetup(preferences, kGnome).inPlace()) << "GNOME's shortcut is its own";

    // Where Talvo hears the keys itself, or the desktop tells each time whether it gave them,
    // there is nothing to set up or remember.
    DesktopReach portal = kGnome;
    // Only the chord source differs from `kGnome`, so the changed result comes from the source and
    // not from the desktop.
    portal.chord = ChordSource::shortcutsPortal;
    for (const DesktopReach& reach : {kX11, portal}) {
        ChordSetup setup(preferences, reach);
        EXPECT_FALSE(setup.userSetsUp());
        EXPECT_FALSE(setup.heard());
    }
    // Only Sway's first `heard` stored anything. Asking `inPlace` on GNOME, or calling `heard`
    // where the user sets nothing up, leaves no entry.
    EXPECT_EQ(preferences.booleans.size(), 1U);
}

TEST(DesktopWordsTest, TheSettingsShowTheKeysSetUpOnlyWhereTheUserSetsThemUp) {
    EXPECT_FALSE(keysSetupSection(desktopWords(kX11), false, "").shown);
    const PlatformWords sway = desktopWords(kSway);
    const KeysSetupSection missing = keysSetupSection(sway, false, "bindsym …");
    EXPECT_TRUE(missing.shown);
    EXPECT_EQ(missing.title, "Dictation keys");
    // Until the keys are heard the note is the instruction itself; afterwards it tells when to
    // copy the lines again.
    EXPECT_EQ(missing.note, sway.inputMonitoringNote);
    EXPECT_EQ(missing.snippet, "bindsym …");
    const KeysSetupSection inPlace = keysSetupSection(sway, true, "bindsym …");
    EXPECT_TRUE(inPlace.inPlace);
    EXPECT_EQ(inPlace.note,
              "Talvo has heard its bindings, so they are in place. After adding a shortcut or "
              "changing its letter, copy these lines again and run swaymsg reload.");
}

TEST(DesktopWordsTest, EachDesktopsKeysStepNamesItsOwnSettings) {
    const std::string gnome = desktopWords(kGnome).inputMonitoringNote;
    EXPECT_NE(gnome.find("Settings → Keyboard → View and Customize Shortcuts → Custom Shortcuts"),
              std::string::npos)
        << gnome;
    // Again one field is changed, so the KDE wording must follow from `desktop` alone.
    DesktopReach kde = kGnome;
    kde.desktop = DesktopKind::kde;
    EXPECT_NE(desktopWords(kde).inputMonitoringNote.find("System Settings → Shortcuts"),
              std::string::npos);
    // X11 keeps its own words.
    EXPECT_EQ(desktopWords(kX11).inputMonitoringTitle,
              PlatformWords::linuxDesktop().inputMonitoringTitle);
    EXPECT_FALSE(desktopWords(kX11).keysSetUpInOnboarding);
}

}  // namespace
}  // namespace talvo::testing
