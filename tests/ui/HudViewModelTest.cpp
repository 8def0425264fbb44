/*
 * Verifies the HUD's texts, icons, colours and animation values, and the timing of its Esc hint.
 * The stateless functions are fed from tables, one call per expectation. The timed part goes
 * through HudViewModel: update() reports a status, the manual queue is advanced, and the hint flag
 * is read from the observable content. Listening must last 0.8 seconds before the hint shows, and
 * leaving that status, or the panel appearing again, takes it away.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "runtime/ManualMainQueue.h"
#include "ui/HudViewModel.h"

namespace talvo::testing {
namespace {

// The pill for a tool-use or custom flavor during listening and transcribing. The plain flavor and
// the message statuses use kBlack.
const HudColour kDeepRed{0.62, 0.10, 0.12, 0.92};
const HudColour kBlack{0, 0, 0, 0.85};

// Used as the failure text of the table test. Both kinds are cast to int, so the numbers follow
// the order of the enumerators.
std::string describe(const HudStatus& status, const HudFlavor& flavor) {
    return "status " + std::to_string(static_cast<int>(status.kind())) + " flavor " +
           std::to_string(static_cast<int>(flavor.kind()));
}

TEST(HudViewModelTest, EveryStatusAndFlavorHasItsContent) {
    using Tint = HudIcon::Tint;
    using Layout = HudLayout;
    // Empty optionals with names, which keeps the rows below readable.
    const std::optional<std::string> none;
    const std::optional<HudIcon> noIcon;
    const HudIcon progress{"progress", Tint::white};
    const HudIcon signIn{"hud-sign-in", Tint::yellow};
    const HudIcon warning{"hud-warning", Tint::yellow};
    const HudIcon error{"hud-error", Tint::red};
    const HudStatus notReady = HudStatus::providerNotReady("Model is downloading");
    const HudStatus failed = HudStatus::error("Network unreachable");
    const HudFlavor plain = HudFlavor::plain();
    const HudFlavor toolUse = HudFlavor::toolUse();
    const HudFlavor email = HudFlavor::custom("Email");

    struct Case {
        HudStatus status;
        HudFlavor flavor;
        Layout layout;
        std::string title;
        std::optional<std::string> subtitle;
        std::optional<HudIcon> icon;
        HudColour pill;
    };
    // Every status appears once with each flavor, so a new status needs three rows. While
    // listening, the title comes from the flavor: "Listening…", "Tool use…" or "Email…".
    // Transcribing keeps one title but still takes the flavor's pill. In the message layout the
    // flavor has no effect, and the text given to providerNotReady or error comes back as the
    // subtitle.
    const Case cases[] = {
        {HudStatus::loadingProvider(), plain, Layout::message, "Connecting…", none, progress,
         kBlack},
        {HudStatus::loadingProvider(), toolUse, Layout::message, "Connecting…", none, progress,
         kBlack},
        {HudStatus::loadingProvider(), email, Layout::message, "Connecting…", none, progress,
         kBlack},
        {HudStatus::listening(), plain, Layout::recording, "Listening…", none, noIcon, kBlack},
        {HudStatus::listening(), toolUse, Layout::recording, "Tool use…", none, noIcon, kDeepRed},
        {HudStatus::listening(), email, Layout::recording, "Email…", none, noIcon, kDeepRed},
        {HudStatus::transcribing(), plain, Layout::recording, "Transcribing…", none, noIcon,
         kBlack},
        {HudStatus::transcribing(), toolUse, Layout::recording, "Transcribing…", none, noIcon,
         kDeepRed},
        {HudStatus::transcribing(), email, Layout::recording, "Transcribing…", none, noIcon,
         kDeepRed},
        {HudStatus::signInRequired(), plain, Layout::message, "Sign in to dictate",
         "Open the menu bar icon", signIn, kBlack},
        {HudStatus::signInRequired(), toolUse, Layout::message, "Sign in to dictate",
         "Open the menu bar icon", signIn, kBlack},
        {HudStatus::signInRequired(), email, Layout::message, "Sign in to dictate",
         "Open the menu bar icon", signIn, kBlack},
        {notReady, plain, Layout::message, "Not ready", "Model is downloading", warning, kBlack},
        {notReady, toolUse, Layout::message, "Not ready", "Model is downloading", warning, kBlack},
        {notReady, email, Layout::message, "Not ready", "Model is downloading", warning, kBlack},
        {failed, plain, Layout::message, "Error", "Network unreachable", error, kBlack},
        {failed, toolUse, Layout::message, "Error", "Network unreachable", error, kBlack},
        {failed, email, Layout::message, "Error", "Network unreachable", error, kBlack},
    };
    for (const Case& c : cases) {
        const HudContent content = hudContent(c.status, c.flavor);
        const std::string where = describe(c.status, c.flavor);
        EXPECT_EQ(content.layout, c.layout) << where;
        EXPECT_EQ(content.title, c.title) << where;
        EXPECT_EQ(content.subtitle, c.subtitle) << where;
        EXPECT_EQ(content.icon, c.icon) << where;
        EXPECT_EQ(content.pillColour, c.pill) << where;
        // Content computed straight from status and flavor never carries the hint, since no time
        // has been measured.
        EXPECT_FALSE(content.showEscHint) << where;
    }
}

TEST(HudViewModelTest, TheBadgeOpensItsMouthWithTheLevelWhileActive) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float level;
        std::string_view image;
    };
    // The values sit on both sides of the limits: 0.19 is closed and 0.2 half open, 0.54 half open
    // and 0.55 open. NaN, which compares false with everything, has to give the closed image, as
    // does a negative level. A level above 1 stays open.
    const Case cases[] = {
        {0.19F, "TalvoMascot"},     {0.2F, "TalvoMascotHalfOpen"}, {0.54F, "TalvoMascotHalfOpen"},
        {0.55F, "TalvoMascotOpen"}, {1.3F, "TalvoMascotOpen"},     {nan, "TalvoMascot"},
        {-0.5F, "TalvoMascot"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(badgeFrame(0, true, c.level).image, c.image) << c.level;
        // Compares the whole frame, so an idle badge must have both the closed mouth and the
        // resting scale, whatever the level.
        EXPECT_EQ(badgeFrame(0, false, c.level), (BadgeFrame{"TalvoMascot", 1})) << c.level;
    }
    // The breath peaks a quarter into its 1.4 s period and bottoms out at three quarters.
    EXPECT_DOUBLE_EQ(badgeFrame(0, true, 0).scale, 1);
    // The peak is 1 + 0.04 at 0.35 s and the trough 1 - 0.04 at 1.05 s. A sine at these points
    // need not be exact in floating point, hence the tolerance.
    EXPECT_NEAR(badgeFrame(0.35, true, 0).scale, 1.04, 1e-12);
    EXPECT_NEAR(badgeFrame(1.05, true, 0).scale, 0.96, 1e-12);
    // At 0.35 s an active badge would be at its largest, so this shows that idling stops the
    // breath.
    EXPECT_EQ(badgeFrame(0.35, false, 0.9F).scale, 1);
}

TEST(HudViewModelTest, WaveBarsRippleAndRiseTowardsTheirSide) {
    struct Case {
        double t;
        WaveDirection direction;
        std::size_t bar;
        double height;
    };
    // Each row checks one bar at one moment. At t = 0 the heights climb from 4 at bar 0 to about
    // 22.6 at bar 9 when ascending right. With ascendingLeft at 0.45 the tall end is bar 0, at 24,
    // against about 8 at bar 9. A change to the period breaks the last row, which relies on 0.9.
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
        // The bar number indexes the returned heights directly, so the table must stay within the
        // number of bars. The tolerance matches the rounding of the expected values.
        EXPECT_NEAR(waveBarHeights(c.t, c.direction)[c.bar], c.height, 1e-4)
            << "t " << c.t << " bar " << c.bar;
    }
}

// Shared setup for the hint tests: time passes only through queue.advance(), which makes the delay
// exact and repeatable.
class HudEscHintTest : public ::testing::Test {
  protected:
    bool hint() const { return model.content().get().showEscHint; }

    // Declared before model because the model is constructed with it. Destruction runs the other
    // way, so a wait still pending at the end of a test is cancelled on a live queue.
    ManualMainQueue queue;
    HudViewModel model{queue};
};

TEST_F(HudEscHintTest, AppearsOnceListeningHasLastedTheDelay) {
    model.update(HudStatus::listening(), HudFlavor::plain());
    // Brackets the delay: still hidden at 0.79, shown once the total reaches 0.8.
    queue.advance(0.79);
    EXPECT_FALSE(hint());
    queue.advance(0.01);
    EXPECT_TRUE(hint());
    EXPECT_EQ(model.content().get().title, "Listening…");

    // No time is advanced after this update, so the hint has to vanish within the call itself.
    model.update(HudStatus::transcribing(), HudFlavor::plain());
    EXPECT_FALSE(hint()) << "transcription hides it at once";
}

TEST_F(HudEscHintTest, TranscriptionBeforeTheDelayNeverShowsIt) {
    bool everShown = false;
    // The subscription is kept in a variable so that it lasts for the whole test. It is declared
    // after everShown and therefore ends before the flag its callback writes to.
    Subscription s =
        model.content().observe([&](const HudContent& c) { everShown |= c.showEscHint; });
    model.update(HudStatus::listening(), HudFlavor::plain());
    queue.advance(0.5);
    model.update(HudStatus::transcribing(), HudFlavor::plain());
    // Long enough for a forgotten wait to fire, as it would at 0.8 in total.
    queue.advance(5);
    EXPECT_FALSE(everShown);
}

TEST_F(HudEscHintTest, ListeningAgainRestartsTheDelay) {
    model.update(HudStatus::listening(), HudFlavor::plain());
    queue.advance(0.5);
    model.update(HudStatus::transcribing(), HudFlavor::plain());
    // Listening starts anew at 0.5, so the hint is now due at 1.3, not at 0.8.
    model.update(HudStatus::listening(), HudFlavor::plain());
    queue.advance(0.79);
    EXPECT_FALSE(hint()) << "the first wait was cancelled";
    queue.advance(0.01);
    EXPECT_TRUE(hint());
}

TEST_F(HudEscHintTest, AFlavorChangeWhileListeningKeepsTheWait) {
    model.update(HudStatus::listening(), HudFlavor::plain());
    queue.advance(0.5);
    // Reports listening again without having left it. Treating this as a fresh start would push
    // the hint from 0.8 to 1.3.
    model.update(HudStatus::listening(), HudFlavor::toolUse());
    EXPECT_EQ(model.content().get().pillColour, kDeepRed);
    queue.advance(0.3);
    EXPECT_TRUE(hint());
}

TEST_F(HudEscHintTest, ThePanelComingBackWhileListeningHidesItForTheDelay) {
    model.update(HudStatus::listening(), HudFlavor::plain());
    queue.advance(1);
    // Stops the test if the hint never came, as the steps below depend on it being visible first.
    ASSERT_TRUE(hint());
    // The status is still listening, yet the full 0.8 starts over from this call.
    model.appeared();
    EXPECT_FALSE(hint());
    queue.advance(0.79);
    EXPECT_FALSE(hint());
    queue.advance(0.01);
    EXPECT_TRUE(hint());
}

TEST_F(HudEscHintTest, DestroyingTheModelCancelsTheWait) {
    // A second model on the fixture's queue, on the heap so that reset() can end its life before
    // the queue is inspected.
    auto doomed = std::make_unique<HudViewModel>(queue);
    doomed->update(HudStatus::listening(), HudFlavor::plain());
    doomed.reset();
    // The fixture's model was never updated, so any remaining entry would belong to the destroyed
    // one.
    EXPECT_EQ(queue.pendingCount(), 0U);
}

}  // namespace
}  // namespace talvo::testing
