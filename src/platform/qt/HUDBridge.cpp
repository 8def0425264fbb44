#include "platform/qt/HUDBridge.h"

#include <cmath>

namespace talvo {

namespace {

QColor colour(const HUDColour& c) {
    return QColor::fromRgbF(static_cast<float>(c.r), static_cast<float>(c.g),
                            static_cast<float>(c.b), static_cast<float>(c.a));
}

QString text(std::string_view view) {
    return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
}

}  // namespace

void HUDBridge::setContent(const HUDContent& content) {
    if (content == content_) {
        return;
    }
    content_ = content;
    Q_EMIT changed();
}

void HUDBridge::setAudioLevel(float level) {
    audioLevel_ = level;
    Q_EMIT audioLevelChanged();
}

QString HUDBridge::iconName() const {
    if (!content_.icon) {
        return {};
    }
    if (content_.icon->name == HUDIcon::kProgress) {
        return text(content_.icon->name);
    }
    switch (content_.icon->tint) {
        case HUDIcon::Tint::white:
            return text(content_.icon->name) + "-white";
        case HUDIcon::Tint::yellow:
            return text(content_.icon->name) + "-yellow";
        case HUDIcon::Tint::red:
            return text(content_.icon->name) + "-red";
    }
    return {};
}

QColor HUDBridge::pillColor() const {
    return colour(content_.pillColour);
}

QString HUDBridge::escHintText() const {
    return text(HUDViewModel::kEscHintText);
}

int HUDBridge::colourAnimationMs() const {
    return static_cast<int>(std::lround(HUDViewModel::kColourAnimationSeconds * 1000));
}

int HUDBridge::escHintFadeMs() const {
    return static_cast<int>(std::lround(HUDViewModel::kEscHintFadeSeconds * 1000));
}

int HUDBridge::frameIntervalMs() const {
    return static_cast<int>(std::lround(HUDViewModel::kFrameIntervalSeconds * 1000));
}

QVariantList HUDBridge::barHeights(double t) const {
    QVariantList heights;
    for (double height : waveBarHeights(t, HUDWaveBars::kDirection)) {
        heights.append(height);
    }
    return heights;
}

QString HUDBridge::badgeImage(double t) const {
    return text(badgeFrame(t, true, audioLevel_).image);
}

double HUDBridge::badgeScale(double t) const {
    return badgeFrame(t, true, audioLevel_).scale;
}

}  // namespace talvo
