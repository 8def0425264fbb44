#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/MainQueue.h"
#include "runtime/Observable.h"
#include "runtime/PlatformWords.h"
#include "ui/HUDFlavor.h"
#include "ui/HUDStatus.h"

namespace talvo {

// An sRGB colour with opacity; every component in [0, 1].
struct HUDColour {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;

    friend bool operator==(const HUDColour&, const HUDColour&) = default;
};

// A symbol of the message layout. The view maps each name to an image of its own.
struct HUDIcon {
    enum class Tint { white, yellow, red };

    // A small indeterminate circular progress indicator rather than an image.
    static constexpr std::string_view kProgress = "progress";
    static constexpr std::string_view kSignIn = "hud-sign-in";
    static constexpr std::string_view kWarning = "hud-warning";
    static constexpr std::string_view kError = "hud-error";

    std::string_view name;
    Tint tint = Tint::white;

    friend bool operator==(const HUDIcon&, const HUDIcon&) = default;
};

enum class HUDLayout {
    // The pill with the title and wave bars, the mascot badge and the esc hint.
    recording,
    // A title, an optional subtitle and an optional icon.
    message
};

struct HUDContent {
    HUDLayout layout = HUDLayout::message;
    std::string title;
    std::optional<std::string> subtitle;
    std::optional<HUDIcon> icon;
    HUDColour pillColour;
    // The line under the recording layout's pill: the esc hint, with the time of a locked or
    // nearly full recording before it.
    std::string hint;
    bool showEscHint = false;

    friend bool operator==(const HUDContent&, const HUDContent&) = default;
};

// What the HUD shows for a status and flavor. When the esc hint shows depends on time and is left
// off here, but for a locked or nearly full recording, whose time it carries.
HUDContent hudContent(const HUDStatus& status, const HUDFlavor& flavor,
                      const PlatformWords& words = {});

enum class WaveDirection { ascendingRight, ascendingLeft };

// Geometry of the recording layout's wave bars, in logical pixels.
struct HUDWaveBars {
    static constexpr WaveDirection kDirection = WaveDirection::ascendingRight;
    static constexpr std::size_t kCount = 10;
    static constexpr double kWidth = 2.5;
    static constexpr double kGap = 2;
    static constexpr double kMaxHeight = 24;
    static constexpr double kMinHeight = 4;
    static constexpr double kPeriodSeconds = 0.9;
};

// The bars' heights at `t` seconds: a ripple travelling across bars that grow towards one side.
std::array<double, HUDWaveBars::kCount> waveBarHeights(double t, WaveDirection direction);

// The mascot badge of the recording layout, in logical pixels.
struct HUDBadge {
    static constexpr double kSize = 60;
    static constexpr double kFrameSize = 76;
    static constexpr std::string_view kClosedImage = "TalvoMascot";
    static constexpr std::string_view kHalfOpenImage = "TalvoMascotHalfOpen";
    static constexpr std::string_view kOpenImage = "TalvoMascotOpen";
};

struct BadgeFrame {
    std::string_view image;
    double scale = 1;

    friend bool operator==(const BadgeFrame&, const BadgeFrame&) = default;
};

// While active the badge breathes and opens its mouth with the audio level; otherwise it rests.
BadgeFrame badgeFrame(double t, bool active, float audioLevel);

// The HUD's content over time: follows the controller's status and flavor and shows the esc hint
// once listening has lasted long enough to be deliberate. Main thread only.
class HUDViewModel {
  public:
    static constexpr std::string_view kEscHintText = "esc to cancel";
    static constexpr double kEscHintDelaySeconds = 0.8;
    // The view's fade of the esc hint, in and out.
    static constexpr double kEscHintFadeSeconds = 0.35;
    // The view's ease-in-out animation of the pill colour.
    static constexpr double kColourAnimationSeconds = 0.18;
    // The bars and the badge are redrawn 30 times a second: their motion is slow enough that a
    // display's full rate would only spend more of the processor on the same picture.
    static constexpr double kFrameIntervalSeconds = 1.0 / 30;

    explicit HUDViewModel(MainQueue& queue, PlatformWords words = {});
    HUDViewModel(const HUDViewModel&) = delete;
    HUDViewModel& operator=(const HUDViewModel&) = delete;
    ~HUDViewModel();

    // Called whenever the controller's status or flavor changes.
    void update(const HUDStatus& status, const HUDFlavor& flavor);
    // The panel came on screen: the esc hint starts hidden again, also when the status stayed
    // listening while the panel was away.
    void appeared();

    const Observable<HUDContent>& content() const { return content_; }

  private:
    void restartEscHint();
    void showEscHint();
    void publish(HUDContent next);

    MainQueue& queue_;
    PlatformWords words_;
    bool listening_ = false;
    // The status shows the hint at once, whatever the wait.
    bool hintForced_ = false;
    WorkItem escHintWork_;
    Observable<HUDContent> content_;
};

}  // namespace talvo
