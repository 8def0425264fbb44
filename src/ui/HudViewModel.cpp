/*
 * Turns a status and a flavor into what the HUD draws, and adds the one part that depends on
 * elapsed time, the esc hint. The content, wave and badge functions compute from their arguments
 * alone. The view model keeps the last published content and one delayed work item on the main
 * queue. Status updates, the panel's appearance and the delayed work all end in publish(), which
 * assigns the observable only when something differs.
 */
#include "ui/HudViewModel.h"

#include <cmath>
#include <numbers>

#include "runtime/PlatformWords.h"

namespace talvo {

namespace {

// A held modifier tints the pill so that a routed dictation cannot be mistaken for plain typing.
constexpr HudColour kFlavoredPill{0.62, 0.10, 0.12, 0.92};
constexpr HudColour kPlainPill{0, 0, 0, 0.85};

// Each bar trails its left neighbour by this fraction of a period.
constexpr double kWavePhaseStep = 0.18;
// The base and the range add up to 1, so the tallest bar peaks at 24 pixels and the shortest at 4
// + 20 * 0.55 = 15.
constexpr double kWaveBaseAmplitude = 0.55;
constexpr double kWaveAmplitudeRange = 0.45;

constexpr double kBadgePulseSeconds = 1.4;
constexpr double kBadgePulseAmount = 0.04;
// Levels from 0.2 up to but not including 0.55 half open the mouth; 0.55 and above open it fully.
constexpr float kBadgeHalfOpenLevel = 0.2F;
constexpr float kBadgeOpenLevel = 0.55F;

std::string listeningTitle(const HudFlavor& flavor) {
    switch (flavor.kind()) {
        case HudFlavor::Kind::plain:
            break;
        case HudFlavor::Kind::toolUse:
            return "Tool use…";
        case HudFlavor::Kind::custom:
            return flavor.name() + "…";
    }
    return "Listening…";
}

}  // namespace

HudContent hudContent(const HudStatus& status, const HudFlavor& flavor) {
    HudContent content;
    switch (status.kind()) {
        case HudStatus::Kind::loadingProvider:
            content.title = "Connecting…";
            content.icon = HudIcon{HudIcon::kProgress, HudIcon::Tint::white};
            break;
        case HudStatus::Kind::listening:
            content.layout = HudLayout::recording;
            content.title = listeningTitle(flavor);
            break;
        case HudStatus::Kind::transcribing:
            content.layout = HudLayout::recording;
            content.title = "Transcribing…";
            break;
        case HudStatus::Kind::signInRequired:
            content.title = "Sign in to dictate";
            content.subtitle = "Open the " + platformWords().iconPlace + " icon";
            content.icon = HudIcon{HudIcon::kSignIn, HudIcon::Tint::yellow};
            break;
        case HudStatus::Kind::providerNotReady:
            content.title = "Not ready";
            content.subtitle = status.message();
            content.icon = HudIcon{HudIcon::kWarning, HudIcon::Tint::yellow};
            break;
        case HudStatus::Kind::error:
            content.title = "Error";
            content.subtitle = status.message();
            content.icon = HudIcon{HudIcon::kError, HudIcon::Tint::red};
            break;
    }
    // Transcribing keeps the tint although its title ignores the flavor. Message layouts stay
    // plain even while a modifier is held.
    const bool flavored =
        content.layout == HudLayout::recording && flavor.kind() != HudFlavor::Kind::plain;
    content.pillColour = flavored ? kFlavoredPill : kPlainPill;
    return content;
}

std::array<double, HudWaveBars::kCount> waveBarHeights(double t, WaveDirection direction) {
    std::array<double, HudWaveBars::kCount> heights{};
    // Dividing by the count less one makes `c` run from 0 to 1 inclusive, which needs at least two
    // bars.
    const double last = static_cast<double>(HudWaveBars::kCount - 1);
    for (std::size_t i = 0; i < heights.size(); ++i) {
        const double position = static_cast<double>(i);
        const double c = position / last;
        const double rise = direction == WaveDirection::ascendingRight ? c : 1 - c;
        const double amplitude = rise * kWaveAmplitudeRange + kWaveBaseAmplitude;
        // `x` counts periods and its fraction drives half a sine turn, so a bar rises and falls
        // once per period. At t = 0, ascending right, bar 5 has x = 0.9, wave 0.309 and amplitude
        // 0.8, giving about 8.9 pixels.
        const double x = position * kWavePhaseStep + t / HudWaveBars::kPeriodSeconds;
        const double wave = std::abs(std::sin(std::numbers::pi * (x - std::floor(x))));
        heights[i] = HudWaveBars::kMinHeight +
                     (HudWaveBars::kMaxHeight - HudWaveBars::kMinHeight) * wave * amplitude;
    }
    return heights;
}

BadgeFrame badgeFrame(double t, bool active, float audioLevel) {
    if (!active) {
        return {HudBadge::kClosedImage, 1};
    }
    // Swings between 0.96 and 1.04, starting from 1 at t = 0.
    const double scale =
        1 + kBadgePulseAmount * std::sin(2 * std::numbers::pi * t / kBadgePulseSeconds);
    // Written so that NaN, which compares false, keeps the mouth closed.
    if (!(audioLevel >= kBadgeHalfOpenLevel)) {
        return {HudBadge::kClosedImage, scale};
    }
    return {audioLevel < kBadgeOpenLevel ? HudBadge::kHalfOpenImage : HudBadge::kOpenImage, scale};
}

HudViewModel::HudViewModel(MainQueue& queue)
    : queue_(queue), content_(hudContent(HudStatus::loadingProvider(), HudFlavor::plain())) {}

HudViewModel::~HudViewModel() {
    escHintWork_.cancel();
}

void HudViewModel::update(const HudStatus& status, const HudFlavor& flavor) {
    HudContent next = hudContent(status, flavor);
    // hudContent() leaves the hint off, so without this copy a flavor change while listening would
    // hide a hint already on screen.
    next.showEscHint = content_.get().showEscHint;
    // Only entering or leaving listening restarts the wait; a flavor change while listening
    // does not.
    const bool listening = status.kind() == HudStatus::Kind::listening;
    if (listening != listening_) {
        // Must be set before restartEscHint(), which reads it to decide whether to post the work.
        listening_ = listening;
        next.showEscHint = false;
        restartEscHint();
    }
    publish(std::move(next));
}

void HudViewModel::appeared() {
    HudContent next = content_.get();
    next.showEscHint = false;
    restartEscHint();
    publish(std::move(next));
}

void HudViewModel::restartEscHint() {
    escHintWork_.cancel();
    escHintWork_ = WorkItem{};
    if (listening_) {
        // Cancelled by the next restart and by the destructor, so `this` is alive when it runs.
        escHintWork_ = queue_.postAfter(kEscHintDelaySeconds, [this] { showEscHint(); });
    }
}

// Needs no check of `listening_`, because leaving listening cancels the pending work.
void HudViewModel::showEscHint() {
    HudContent next = content_.get();
    next.showEscHint = true;
    publish(std::move(next));
}

void HudViewModel::publish(HudContent next) {
    // Observers redraw on every assignment, so an unchanged content is not assigned.
    if (next != content_.get()) {
        content_ = std::move(next);
    }
}

}  // namespace talvo
