/*
 * Checks what the recording HUD shows and when. `hudContent`, `badgeFrame` and `waveBarHeights`
 * are tested as plain functions of their arguments, through tables of cases. `HUDViewModel` adds
 * time: it publishes the content and turns on the escape hint once listening has lasted 0.8
 * seconds. Those tests drive a manual queue, so a wait ends only when the test advances the clock,
 * and the order of `update`, `appeared` and `advance` calls is what each one is about.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "runtime/ManualMainQueue.h"
#include "ui/HUDViewModel.h"

namespace talvo::testing {
namespace {

// The pill for a recording with a flavor other than plain; messages stay black whatever the
// flavor.
const HUDColour kDeepRed{0.62, 0.10, 0.12, 0.92};
const HUDColour kBlack{0, 0, 0, 0.85};

std::string describe(const HUDStatus& status, const HUDFlavor& flavor) {
    // Kinds are printed as numbers to tell which row of a table failed.
    return "status " + std::to_string(static_cast<int>(status.kind())) + " flavor " +
           std::to_string(static_cast<int>(flavor.kind()));
}

TEST(HUDViewModelTest, EveryStatusAndFlavorHasItsContent) {
    using Tint = HUDIcon::Tint;
    using Layout = HUDLayout;
    const std::optional<std::string> none;
    const std::optional<HUDIcon> noIcon;
    const HUDIcon progress{"progress", Tint::white};
    const HUDIcon signIn{"hud-sign-in", Tint::yellow};
    const HUDIcon warning{"hud-warning", Tint::yellow};
    const HUDIcon error{"hud-error", Tint::red};
    const HUDStatus notReady = HUDStatus::providerNotReady("Model is downloading");
    const HUDStatus failed = HUDStatus::error("Network unreachable");
    const HUDFlavor plain = HUDFlavor::plain();
    const HUDFlavor toolUse = HUDFlavor::toolUse();
    const HUDFlavor email = HUDFlavor::custom("Email");

    struct Case {
        HUDStatus status;
        HUDFlavor flavor;
        Layout layout;
        std::string title;
        std::optional<std::string> subtitle;
        std::optional<HUDIcon> icon;
        HUDColour pill;
    };
    // Six statuses, each with three flavors. The flavor matters only in the recording layout: it
    // names the title while listening and colours the pill while listening or transcribing. In the
    // message layout it changes nothing.
    const Case cases[] = {
        {HUDStatus::loadingProvider(), plain, Layout::message, "Connecting…", none, progress,
         kBlack},
        {HUDStatus::loadingProvider(), toolUse, Layout::message, "Connecting…", none, progress,
         kBlack},
        {HUDStatus::loadingProvider(), email, Layout::message, "Connecting…", none, progress,
         kBlack},
        {HUDStatus::listening(), plain, Layout::recording, "Listening…", none, noIcon, kBlack},
        {HUDStatus::listening(), toolUse, Layout::recording, "Tool use…", none, noIcon, kDeepRed},
        {HUDStatus::listening(), email, Layout::recording, "Email…", none, noIcon, kDeepRed},
        {HUDStatus::transcribing(), plain, Layout::recording, "Transcribing…", none, noIcon,
         kBlack},
        {HUDStatus::transcribing(), toolUse, Layout::recording, "Transcribing…", none, noIcon,
         kDeepRed},
        {HUDStatus::transcribing(), email, Layout::recording, "Transcribing…", none, noIcon,
         kDeepRed},
        {HUDStatus::signInRequired(), plain, Layout::message, "Sign in to dictate",
         "Open the menu bar icon", signIn, kBlack},
        {HUDStatus::signInRequired(), toolUse, Layout::message, "Sign in to dictate",
         "Open the menu bar icon", signIn, kBlack},
        {HUDStatus::signInRequired(), email, Layout::message, "Sign in to dictate",
         "Open the menu bar icon", signIn, kBlack},
        {notReady, plain, Layout::message, "Not ready", "Model is downloading", warning, kBlack},
        {notReady, toolUse, Layout::message, "Not ready", "Model is downloading", warning, kBlack},
        {notReady, email, Layout::message, "Not ready", "Model is downloading", warning, kBlack},
        {failed, plain, Layout::message, "Error", "Network unreachable", error, kBlack},
        {failed, toolUse, Layout::message, "Error", "Network unreachable", error, kBlack},
        {failed, email, Layout::message, "Error", "Network unreachable", error, kBlack},
    };
    for (const Case& c : cases) {
        const HUDContent content = hudContent(c.status, c.flavor);
        const std::string where = describe(c.status, c.flavor);
        EXPECT_EQ(content.layout, c.layout) << where;
        EXPECT_EQ(content.title, c.title) << where;
        EXPECT_EQ(content.subtitle, c.subtitle) << where;
        EXPECT_EQ(content.icon, c.icon) << where;
        EXPECT_EQ(content.pillColour, c.pill) << where;
        // For these statuses the content starts without the hint; showing it after a delay is the
        // model's work, tested further down.
        EXPECT_FALSE(content.showEscHint) << where;
    }
}

TEST(HUDViewModelTest, ALockedOrNearlyFullRecordingShowsItsTimeAtOnce) {
    // The colour of the countdown, which takes precedence over the flavor's: the locked tool-use
    // case with 25 seconds left is amber, not deep red.
    const HUDColour amber{0.72, 0.42, 0.04, 0.92};
    struct Case {
        HUDStatus status;
        HUDFlavor flavor;
        std::string title;
        std::string hint;
        bool shownAtOnce;
        HUDColour pill;
    };
    // Times are minutes and two-digit seconds: 42 gives 0:42, 600 gives 10:00 and 9 gives 0:09.
    // Once a remaining time is given it replaces the elapsed one, so 575 elapsed with 25 left
    // reads "Stops in 0:25".
    const Case cases[] = {
        {HUDStatus::listening(), HUDFlavor::plain(), "Listening…", "esc to cancel", false, kBlack},
        {HUDStatus::locked("Control+Alt", 42), HUDFlavor::plain(),
         "Locked — press Control+Alt to finish", "0:42 · esc to cancel", true, kBlack},
        {HUDStatus::locked("Right Ctrl or Control+Alt", 605 - 5), HUDFlavor::toolUse(),
         "Locked — press Right Ctrl or Control+Alt to finish", "10:00 · esc to cancel", true,
         kDeepRed},
        // The last stretch before the limit counts down, held or locked.
        {HUDStatus::locked("Control+Alt", 575, 25), HUDFlavor::toolUse(),
         "Locked — press Control+Alt to finish", "Stops in 0:25 · esc to cancel", true, amber},
        {HUDStatus::listening(9), HUDFlavor::plain(), "Listening…", "Stops in 0:09 · esc to cancel",
         true, amber},
        {HUDStatus::transcribing(), HUDFlavor::plain(), "Transcribing…", "esc to cancel", false,
         kBlack},
    };
    for (const Case& c : cases) {
        const HUDContent content = hudContent(c.status, c.flavor);
        EXPECT_EQ(content.layout, HUDLayout::recording) << c.title;
        EXPECT_EQ(content.title, c.title);
        // The hint text is filled in even where it is not shown at once, so it is ready when the
        // delay ends.
        EXPECT_EQ(content.hint, c.hint) << c.title;
        EXPECT_EQ(content.showEscHint, c.shownAtOnce) << c.hint;
        EXPECT_EQ(content.pillColour, c.pill) << c.hint;
    }
}

TEST(HUDViewModelTest, TheBadgeOpensItsMouthWithTheLevelWhileActive) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float level;
        std::string_view image;
    };
    // The mouth half opens at 0.2 and opens fully at 0.55, both included. Levels outside 0 to 1
    // are accepted, and NaN must leave the mouth closed, as a comparison with NaN is false.
    const Case cases[] = {
        {0.19F, "TalvoMascot"},     {0.2F, "TalvoMascotHalfOpen"}, {0.54F, "TalvoMascotHalfOpen"},
        {0.55F, "TalvoMascotOpen"}, {1.3F, "TalvoMascotOpen"},     {nan, "TalvoMascot"},
        {-0.5F, "TalvoMascot"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(badgeFrame(0, true, c.level).image, c.image) << c.level;
        // An inactive badge ignores the level and rests at its natural size.
        EXPECT_EQ(badgeFrame(0, false, c.level), (BadgeFrame{"TalvoMascot", 1})) << c.level;
    }
    // The breath peaks a quarter into its 1.4 s period and bottoms out at three quarters.
    EXPECT_DOUBLE_EQ(badgeFrame(0, true, 0).scale, 1);
    // A quarter of 1.4 is 0.35 and three quarters is 1.05, with a swing of 0.04 either way. The
    // small tolerance allows for rounding.
    EXPECT_NEAR(badgeFrame(0.35, true, 0).scale, 1.04, 1e-12);
    EXPECT_NEAR(badgeFrame(1.05, true, 0).scale, 0.96, 1e-12);
    // Taken at the peak of the breath with a loud level, so a badge that kept moving while
    // inactive would be caught here.
    EXPECT_EQ(badgeFrame(0.35, false, 0.9F).scale, 1);
}

TEST(HUDViewModelTest, WaveBarsRippleAndRiseTowardsTheirSide) {
    struct Case {
        double t;
        WaveDirection direction;
        std::size_t bar;
        double height;
    };
    // Heights start from a floor of 4, where bar 0 stands at time 0. At 0.45 that bar is 11 above
    // the floor when rising to the right but 20 when rising to the left. Bar 9 leans the other
    // way, about 7.36 against 4.05, so direction changes how far a bar swings and not where it is
    // in the ripple.
    const Case cases[] = {
        {0, WaveDirection::ascendingRight, 0, 4},
        {0, WaveDirection::ascendingRight, 1, 10.42992},
        {0, WaveDirection::ascendingRight, 9, 22.59553},
        {0.45, WaveDirection::ascendingRight, 0, 15},
        {0.45, WaveDirection::ascendingRight, 9, 11.36249},
        {0.45, WaveDirection::ascendingLeft, 0, 24},
        {0.45, WaveDirection::ascendingLeft, 9, 8.04937},
        // A full period later the ripple is back where it was.
        {0.9 + 0.45, WaveDirection::ascendingRight, 0, 15},
    };
    for (const Case& c : cases) {
        // The expected heights are written to five decimals, hence the tolerance.
        EXPECT_NEAR(waveBarHeights(c.t, c.direction)[c.bar], c.height, 1e-4)
            << "t " << c.t << " bar " << c.bar;
    }
}

class HUDEscHintTest : public ::testing::Test {
  protected:
    // Reads the published content, so the tests see what an observer of the model would.
    bool hint() const { return model.content().get().showEscHint; }

    // Declared before the model, which is built on it, so that it is also destroyed after the
    // model, whose destructor cancels waits on it.
    ManualMainQueue queue;
    HUDViewModel model{queue};
};

TEST_F(HUDEscHintTest, AppearsOnceListeningHasLastedTheDelay) {
    model.update(HUDStatus::listening(), HUDFlavor::plain());
    // Stops just short of the 0.8 second delay, so the next hundredth is what brings the hint.
    queue.advance(0.79);
    EXPECT_FALSE(hint());
    queue.advance(0.01);
    EXPECT_TRUE(hint());
    EXPECT_EQ(model.content().get().title, "Listening…");

    model.update(HUDStatus::transcribing(), HUDFlavor::plain());
    EXPECT_FALSE(hint()) << "transcription hides it at once";
}

TEST_F(HUDEscHintTest, TranscriptionBeforeTheDelayNeverShowsIt) {
    bool everShown = false;
    // Gathers every published value, so even a brief flash of the hint fails the test. The
    // subscription is kept in a variable because it must live as long as the observing is to go
    // on.
    Subscription s =
        model.content().observe([&](const HUDContent& c) { everShown |= c.showEscHint; });
    model.update(HUDStatus::listening(), HUDFlavor::plain());
    queue.advance(0.5);
    model.update(HUDStatus::transcribing(), HUDFlavor::plain());
    // Well past the delay, so a wait left running would have fired by now.
    queue.advance(5);
    EXPECT_FALSE(everShown);
}

TEST_F(HUDEscHintTest, ListeningAgainRestartsTheDelay) {
    model.update(HUDStatus::listening(), HUDFlavor::plain());
    queue.advance(0.5);
    model.update(HUDStatus::transcribing(), HUDFlavor::plain());
    model.update(HUDStatus::listening(), HUDFlavor::plain());
    // The clock is now at 1.29. The first wait would have ended at 0.8, and the second, begun at
    // 0.5, ends at 1.3.
    queue.advance(0.79);
    EXPECT_FALSE(hint()) << "the first wait was cancelled";
    queue.advance(0.01);
    EXPECT_TRUE(hint());
}

TEST_F(HUDEscHintTest, AFlavorChangeWhileListeningKeepsTheWait) {
    model.update(HUDStatus::listening(), HUDFlavor::plain());
    queue.advance(0.5);
    // The new flavor shows at once, but the wait still counts from the first update: 0.5 + 0.3
    // reaches the delay, where a restarted wait would need until 1.3.
    model.update(HUDStatus::listening(), HUDFlavor::toolUse());
    EXPECT_EQ(model.content().get().pillColour, kDeepRed);
    queue.advance(0.3);
    EXPECT_TRUE(hint());
}

TEST_F(HUDEscHintTest, ThePanelComingBackWhileListeningHidesItForTheDelay) {
    model.update(HUDStatus::listening(), HUDFlavor::plain());
    queue.advance(1);
    ASSERT_TRUE(hint());
    // Coming back starts a new full delay even though the hint was already showing: hidden at 1,
    // it returns at 1.8.
    model.appeared();
    EXPECT_FALSE(hint());
    queue.advance(0.79);
    EXPECT_FALSE(hint());
    queue.advance(0.01);
    EXPECT_TRUE(hint());
}

TEST_F(HUDEscHintTest, ALockKeepsItShownAndTheLockedPanelComingBackShowsItStill) {
    model.update(HUDStatus::listening(), HUDFlavor::plain());
    queue.advance(0.2);
    // Locking shows the hint straight away, with 0.6 seconds of the listening delay still to run.
    model.update(HUDStatus::locked("Control+Alt", 0), HUDFlavor::plain());
    EXPECT_TRUE(hint());
    // Unlike plain listening, a locked recording is not put through the delay again when the panel
    // returns.
    model.appeared();
    EXPECT_TRUE(hint());
    model.update(HUDStatus::transcribing(), HUDFlavor::plain());
    EXPECT_FALSE(hint());
}

TEST_F(HUDEscHintTest, DestroyingTheModelCancelsTheWait) {
    auto doomed = std::make_unique<HUDViewModel>(queue);
    doomed->update(HUDStatus::listening(), HUDFlavor::plain());
    // A wait left on the queue would later run against a model that no longer exists. The
    // fixture's own model was never updated and has nothing pending, so the count must be zero.
    doomed.reset();
    EXPECT_EQ(queue.pendingCount(), 0U);
}

}  // namespace
}  // namespace talvo::testing
