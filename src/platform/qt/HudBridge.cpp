/*
 * Holds the HUD's latest content and audio level and hands them out as Qt values, with icons and
 * badge frames given as names rather than URLs. A setter stores first and signals second, so a
 * slot that reads back gets the new value. The time-based methods keep nothing between calls and
 * take the time from the caller.
 */
#include "platform/qt/HudBridge.h"

#include <cmath>

namespace talvo {

namespace {

QColor colour(const HudColour& c) {
    return QColor::fromRgbF(static_cast<float>(c.r), static_cast<float>(c.g),
                            static_cast<float>(c.b), static_cast<float>(c.a));
}

QString text(std::string_view view) {
    return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
}

}  // namespace

void HudBridge::setContent(const HudContent& content) {
    if (content == content_) {
        return;
    }
    content_ = content;
    Q_EMIT changed();
}

// Signals even when the level is the same as before; unlike setContent it makes no comparison.
void HudBridge::setAudioLevel(float level) {
    audioLevel_ = level;
    Q_EMIT audioLevelChanged();
}

QString HudBridge::iconName() const {
    if (!content_.icon) {
        return {};
    }
    // Progress keeps its bare name and ignores the tint. Another icon gets its tint as a suffix,
    // so "mic" in red becomes "mic-red".
    if (content_.icon->name == HudIcon::kProgress) {
        return text(content_.icon->name);
    }
    switch (content_.icon->tint) {
        case HudIcon::Tint::white:
            return text(content_.icon->name) + "-white";
        case HudIcon::Tint::yellow:
            return text(content_.icon->name) + "-yellow";
        case HudIcon::Tint::red:
            return text(content_.icon->name) + "-red";
    }
    return {};
}

QColor HudBridge::pillColor() const {
    return colour(content_.pillColour);
}

QString HudBridge::escHintText() const {
    return text(HudViewModel::kEscHintText);
}

int HudBridge::colourAnimationMs() const {
    return static_cast<int>(std::lround(HudViewModel::kColourAnimationSeconds * 1000));
}

int HudBridge::escHintFadeMs() const {
    return static_cast<int>(std::lround(HudViewModel::kEscHintFadeSeconds * 1000));
}

int HudBridge::frameIntervalMs() const {
    return static_cast<int>(std::lround(HudViewModel::kFrameIntervalSeconds * 1000));
}

QVariantList HudBridge::barHeights(double t) const {
    QVariantList heights;
    for (double height : waveBarHeights(t, HudWaveBars::kDirection)) {
        heights.append(height);
    }
    return heights;
}

QString HudBridge::badgeImage(double t) const {
    return text(badgeFrame(t, true, audioLevel_).image);
}

// Asks badgeFrame anew, so it matches badgeImage only for the same t and audio level.
double HudBridge::badgeScale(double t) const {
    return badgeFrame(t, true, audioLevel_).scale;
}

}  // namespace talvo
