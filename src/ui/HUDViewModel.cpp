/*
 * Turns a status and a flavor into the content a view draws, and decides when the esc hint
 * appears. `hudContent`, `waveBarHeights` and `badgeFrame` are pure functions of their arguments;
 * the view model holds what depends on time. Each `update` builds fresh content, carries over
 * whether the hint is already visible, and publishes the result. Entering or leaving listening, or
 * the panel appearing, cancels the pending hint and, while listening, posts a new one on the main
 * queue.
 */
#include "ui/HUDViewModel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "runtime/PlatformWords.h"

namespace talvo {

namespace {

// A held modifier tints the pill so that a routed dictation cannot be mistaken for plain typing.
constexpr HUDColour kFlavoredPill{0.62, 0.10, 0.12, 0.92};
constexpr HUDColour kPlainPill{0, 0, 0, 0.85};
// A recording about to stop by itself.
constexpr HUDColour kEndingPill{0.72, 0.42, 0.04, 0.92};

// Each bar trails its left neighbour by this fraction of a period.
constexpr double kWavePhaseStep = 0.18;
// A bar's amplitude runs from 0.55 on the low side to 0.55 + 0.45 = 1 on the high side, so only
// the last bar there can reach the full height.
constexpr double kWaveBaseAmplitude = 0.55;
constexpr double kWaveAmplitudeRange = 0.45;

constexpr double kBadgePulseSeconds = 1.4;
// The scale swings between 0.96 and 1.04.
constexpr double kBadgePulseAmount = 0.04;
// Levels from 0.2 up to but not including 0.55 show the half-open mouth; 0.55 and above show the
// open one.
constexpr float kBadgeHalfOpenLevel = 0.2F;
constexpr float kBadgeOpenLevel = 0.55F;

std::string listeningTitle(const HUDFlavor& flavor) {
    switch (flavor.kind()) {
        case HUDFlavor::Kind::plain:
            break;
        case HUDFlavor::Kind::toolUse:
            return "Tool use…";
        case HUDFlavor::Kind::custom:
            return flavor.name() + "…";
    }
    return "Listening…";
}

// "0:42", "10:00".
std::string minutesAndSeconds(int seconds) {
    // A negative remainder would put a minus sign among the digits, so negative times show as
    // "0:00".
    seconds = std::max(seconds, 0);
    std::string text = std::to_string(seconds / 60);
    text += ':';
    if (seconds % 60 < 10) {
        text += '0';
    }
    text += std::to_string(seconds % 60);
    return text;
}

// Only one prefix fits before the esc text: a note wins over the countdown, and the countdown over
// the elapsed time. A recording locked for 42 seconds reads "0:42 · esc to cancel"; once it has 9
// seconds left it reads "Stops in 0:09 · esc to cancel".
std::string recordingHint(const HUDStatus& status) {
    std::string hint;
    if (!status.note().empty()) {
        hint = status.note();
    } else if (status.secondsLeft()) {
        hint = "Stops in ";
        hint += minutesAndSeconds(*status.secondsLeft());
    } else if (status.kind() == HUDStatus::Kind::locked) {
        hint = minutesAndSeconds(status.elapsedSeconds());
    }
    if (!hint.empty()) {
        hint += " · ";
    }
    hint += HUDViewModel::kEscHintText;
    return hint;
}

}  // namespace

HUDContent hudContent(const HUDStatus& status, const HUDFlavor& flavor,
                      const PlatformWords& words) {
    HUDContent content;
    switch (status.kind()) {
        case HUDStatus::Kind::loadingProvider:
            content.title = "Connecting…";
            content.icon = HUDIcon{HUDIcon::kProgress, HUDIcon::Tint::white};
            break;
        case HUDStatus::Kind::listening:
            content.layout = HUDLayout::recording;
            content.title = listeningTitle(flavor);
            break;
        case HUDStatus::Kind::locked:
            content.layout = HUDLayout::recording;
            content.title = "Locked — press ";
            content.title += status.message();
            content.title += " to finish";
            break;
        case HUDStatus::Kind::transcribing:
            content.layout = HUDLayout::recording;
            content.title = "Transcribing…";
            break;
        case HUDStatus::Kind::signInRequired:
            content.title = "Sign in to dictate";
            content.subtitle = "Open the " + words.iconPlace + " icon";
            content.icon = HUDIcon{HUDIcon::kSignIn, HUDIcon::Tint::yellow};
            break;
        case HUDStatus::Kind::providerNotReady:
            content.title = "Not ready";
            content.subtitle = status.message();
            content.icon = HUDIcon{HUDIcon::kWarning, HUDIcon::Tint::yellow};
            break;
        case HUDStatus::Kind::error:
            content.title = "Error";
            content.subtitle = status.message();
            content.icon = HUDIcon{HUDIcon::kError, HUDIcon::Tint::red};
            break;
    }
    const bool recording = content.layout == HUDLayout::recording;
    // The flavor tints only the recording layout; messages and errors keep the plain pill.
    const bool flavored = recording && flavor.kind() != HUDFlavor::Kind::plain;
    content.pillColour = flavored ? kFlavoredPill : kPlainPill;
    // Comes after the flavor's colour so that the warning of the coming stop replaces it.
    if (recording && status.secondsLeft()) {
        content.pillColour = kEndingPill;
    }
    if (status.kind() == HUDStatus::Kind::listening || status.kind() == HUDStatus::Kind::locked) {
        content.hint = recordingHint(status);
        // The time is worth seeing at once.
        content.showEscHint = status.kind() == HUDStatus::Kind::locked || status.secondsLeft() ||
                              !status.note().empty();
    } else if (recording) {
        // Transcribing carries the text but leaves `showEscHint` off, and no wait is started for
        // it.
        content.hint = HUDViewModel::kEscHintText;
    }
    return content;
}

std::array<double, HUDWaveBars::kCount> waveBarHeights(double t, WaveDirection direction) {
    std::array<double, HUDWaveBars::kCount> heights{};
    const double last = static_cast<double>(HUDWaveBars::kCount - 1);
    for (std::size_t i = 0; i < heights.size(); ++i) {
        const double position = static_cast<double>(i);
        const double c = position / last;
        const double rise = direction == WaveDirection::ascendingRight ? c : 1 - c;
        const double amplitude = rise * kWaveAmplitudeRange + kWaveBaseAmplitude;
        const double x = position * kWavePhaseStep + t / HUDWaveBars::kPeriodSeconds;
        // The fractional part of x runs over one period, so the sine rises from 0 to 1 and falls
        // back once in each. At t = 0.45 the first bar has x = 0.5 and wave = 1; growing to the
        // right, its amplitude is 0.55 and its height 4 + 20 * 0.55 = 15.
        const double wave = std::abs(std::sin(std::numbers::pi * (x - std::floor(x))));
        heights[i] = HUDWaveBars::kMinHeight +
                     (HUDWaveBars::kMaxHeight - HUDWaveBars::kMinHeight) * wave * amplitude;
    }
    return heights;
}

BadgeFrame badgeFrame(double t, bool active, float audioLevel) {
    if (!active) {
        return {HUDBadge::kClosedImage, 1};
    }
    const double scale =
        1 + kBadgePulseAmount * std::sin(2 * std::numbers::pi * t / kBadgePulseSeconds);
    // Written so that NaN, which compares false, keeps the mouth closed.
    if (!(audioLevel >= kBadgeHalfOpenLevel)) {
        return {HUDBadge::kClosedImage, scale};
    }
    return {audioLevel < kBadgeOpenLevel ? HUDBadge::kHalfOpenImage : HUDBadge::kOpenImage, scale};
}

// `words_` is declared before `content_` and so is initialised first, which the starting content
// relies on. That content is not a listening one, in step with `listening_` starting false.
HUDViewModel::HUDViewModel(MainQueue& queue, PlatformWords words)
    : queue_(queue),
      words_(std::move(words)),
      content_(hudContent(HUDStatus::loadingProvider(), HUDFlavor::plain(), words_)) {}

HUDViewModel::~HUDViewModel() {
    // The posted callback captures `this` and must not run after the destructor.
    escHintWork_.cancel();
}

void HUDViewModel::update(const HUDStatus& status, const HUDFlavor& flavor) {
    HUDContent next = hudContent(status, flavor, words_);
    hintForced_ = next.showEscHint;
    // `hudContent` knows nothing of the wait, so a hint already on screen is carried over;
    // otherwise each countdown tick or flavor change would hide it.
    next.showEscHint = hintForced_ || content_.get().showEscHint;
    // Only entering or leaving listening restarts the wait; a flavor change or a lock while
    // listening does not.
    const bool listening =
        status.kind() == HUDStatus::Kind::listening || status.kind() == HUDStatus::Kind::locked;
    if (listening != listening_) {
        // Set before `restartEscHint`, which reads it to decide whether to post. Crossing this
        // boundary also drops the carried-over hint, so one shown while listening does not stay on
        // into transcribing.
        listening_ = listening;
        next.showEscHint = hintForced_;
        restartEscHint();
    }
    publish(std::move(next));
}

// A listening status may have arrived before the panel was visible, so the wait is counted again
// from here. A hint the status forces stays on.
void HUDViewModel::appeared() {
    HUDContent next = content_.get();
    next.showEscHint = hintForced_;
    restartEscHint();
    publish(std::move(next));
}

void HUDViewModel::restartEscHint() {
    // The item may be one that was never posted, as on the first call.
    escHintWork_.cancel();
    escHintWork_ = WorkItem{};
    if (listening_) {
        // Cancelled by the next restart and by the destructor, so `this` is alive when it runs.
        escHintWork_ = queue_.postAfter(kEscHintDelaySeconds, [this] { showEscHint(); });
    }
}

void HUDViewModel::showEscHint() {
    // Starts from the content of this moment, not of when the wait began, so updates made during
    // the wait are kept.
    HUDContent next = content_.get();
    next.showEscHint = true;
    publish(std::move(next));
}

void HUDViewModel::publish(HUDContent next) {
    // Observers redraw on every assignment, so an unchanged content is not assigned.
    if (next != content_.get()) {
        content_ = std::move(next);
    }
}

}  // namespace talvo
