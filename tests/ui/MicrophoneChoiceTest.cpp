#include <gtest/gtest.h>

#include "support/MemoryPreferences.h"
#include "ui/MicrophoneChoice.h"

namespace talvo::testing {
namespace {

using Option = MicrophoneChoice::Option;

const CaptureSource kBuiltIn{"alsa_input.pci.analog-stereo", "Built-in Audio Analog Stereo"};
const CaptureSource kHeadset{"bluez_input.00_1B_66", "WH-1000XM4"};

class MicrophoneChoiceTest : public ::testing::Test {
  protected:
    MemoryPreferences preferences;
    Observable<std::vector<CaptureSource>> sources{{kBuiltIn, kHeadset}};
};

TEST_F(MicrophoneChoiceTest, TheListOffersTheDefaultAndEachSourceByItsDescription) {
    MicrophoneChoice choice(preferences, sources);
    EXPECT_EQ(choice.options(), (std::vector<Option>{{"", "System default"},
                                                     {kBuiltIn.name, kBuiltIn.description},
                                                     {kHeadset.name, kHeadset.description}}));
    EXPECT_EQ(choice.selectedIndex(), 0);
    EXPECT_EQ(choice.sourceToOpen(), "");
    EXPECT_FALSE(choice.takeFallbackNotice()) << "the default is never missing";

    // A source without a description is named by its name.
    sources = std::vector<CaptureSource>{{"odd-source", ""}};
    EXPECT_EQ(choice.options().back(), (Option{"odd-source", "odd-source"}));
}

TEST_F(MicrophoneChoiceTest, TheChoiceIsKeptByNameAndAnAbsentOneGivesWayToTheDefaultSayingSoOnce) {
    int changes = 0;
    {
        MicrophoneChoice choice(preferences, sources);
        Subscription counted = choice.changed().connect([&] { ++changes; });
        choice.choose(choice.options()[2]);
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(choice.sourceToOpen(), kHeadset.name);
    }
    EXPECT_EQ(preferences.data(MicrophoneChoice::kPreference), kHeadset.name);

    // Next start: the choice comes back from the preferences.
    MicrophoneChoice choice(preferences, sources);
    EXPECT_EQ(choice.selectedIndex(), 2);
    EXPECT_FALSE(choice.takeFallbackNotice());

    // The headset goes: the default records, said once, and the list still names it.
    sources = std::vector<CaptureSource>{kBuiltIn};
    EXPECT_EQ(choice.sourceToOpen(), "");
    EXPECT_TRUE(choice.takeFallbackNotice());
    EXPECT_FALSE(choice.takeFallbackNotice()) << "said once while it stays away";
    EXPECT_EQ(choice.options().back(), (Option{kHeadset.name, "WH-1000XM4 (not connected)"}));
    EXPECT_EQ(choice.selectedIndex(), 2);

    // Back: used again; gone again: said again.
    sources = std::vector<CaptureSource>{kBuiltIn, kHeadset};
    EXPECT_EQ(choice.sourceToOpen(), kHeadset.name);
    EXPECT_EQ(choice.options().size(), 3U);
    sources = std::vector<CaptureSource>{kBuiltIn};
    EXPECT_TRUE(choice.takeFallbackNotice());

    // The sound server gone, or not yet listing: the chosen one is tried, nothing is said.
    sources = std::vector<CaptureSource>{};
    choice.choose({kBuiltIn.name, kBuiltIn.description});
    EXPECT_EQ(choice.sourceToOpen(), kBuiltIn.name);
    EXPECT_FALSE(choice.takeFallbackNotice());

    // Back to the default: nothing kept, nothing to say.
    choice.choose(choice.options()[0]);
    EXPECT_FALSE(preferences.data(MicrophoneChoice::kPreference));
    EXPECT_FALSE(choice.takeFallbackNotice());
}

}  // namespace
}  // namespace talvo::testing
