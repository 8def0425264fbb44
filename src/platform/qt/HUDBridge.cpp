/*
 * Turns the HUD's content and audio level into colours, image addresses and numbers that QML can
 * bind to. New content or a new level is stored and signalled, and QML then reads the values
 * again; the wave bars and the badge are instead computed afresh for the time passed in.
 */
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

QUrl image(const QString& name) {
    return QUrl("qrc:/talvo/resources/images/" + name + ".svg");
}

}  // namespace

void HUDBridge::setContent(const HUDContent& content) {
    // Equal content sends no signal, so bindings are not evaluated again for nothing.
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

bool HUDBridge::spinning() const {
    return content_.icon && content_.icon->name == HUDIcon::kProgress;
}

QUrl HUDBridge::iconSource() const {
    // Empty while spinning too, so hasIcon() is false then.
    if (!content_.icon || spinning()) {
        return {};
    }
    switch (content_.icon->tint) {
        case HUDIcon::Tint::white:
            return image(text(content_.icon->name) + "-white");
        case HUDIcon::Tint::yellow:
            return image(text(content_.icon->name) + "-yellow");
        case HUDIcon::Tint::red:
            return image(text(content_.icon->name) + "-red");
    }
    return {};
}

QColor HUDBridge::pillColor() const {
    return colour(content_.pillColour);
}

int HUDBridge::colourAnimationMs() const {
    // Rounded rather than cut, so a product just under 150 becomes 150 and not 149.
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

QUrl HUDBridge::badgeSource(double t) const {
    // Uses the same inputs as badgeScale(), so at one time and level the image and scale belong to
    // the same frame.
    return image(text(badgeFrame(t, true, audioLevel_).image));
}

double HUDBridge::badgeScale(double t) const {
    return badgeFrame(t, true, audioLevel_).scale;
}

}  // namespace talvo
