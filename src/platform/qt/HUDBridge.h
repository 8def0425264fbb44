#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include "platform/qt/QmlModule.h"
#include "ui/HUDViewModel.h"

namespace talvo {

// The HUD's view model as QML sees it: properties to bind to and the per-frame values as
// functions of time. Everything here is read from the core; nothing is decided.
class HUDBridge : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(HUDModel)
    QML_SINGLETON
    Q_PROPERTY(bool recording READ recording NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(bool spinning READ spinning NOTIFY changed)
    Q_PROPERTY(bool hasIcon READ hasIcon NOTIFY changed)
    Q_PROPERTY(QUrl iconSource READ iconSource NOTIFY changed)
    Q_PROPERTY(QColor pillColor READ pillColor NOTIFY changed)
    Q_PROPERTY(bool showEscHint READ showEscHint NOTIFY changed)
    Q_PROPERTY(QString escHintText READ escHintText NOTIFY changed)
    Q_PROPERTY(double audioLevel READ audioLevel NOTIFY audioLevelChanged)
    Q_PROPERTY(int colourAnimationMs READ colourAnimationMs CONSTANT)
    Q_PROPERTY(int escHintFadeMs READ escHintFadeMs CONSTANT)
    Q_PROPERTY(int frameIntervalMs READ frameIntervalMs CONSTANT)
    Q_PROPERTY(double barWidth READ barWidth CONSTANT)
    Q_PROPERTY(double barGap READ barGap CONSTANT)
    Q_PROPERTY(double barMaxHeight READ barMaxHeight CONSTANT)
    Q_PROPERTY(double badgeSize READ badgeSize CONSTANT)
    Q_PROPERTY(double badgeFrameSize READ badgeFrameSize CONSTANT)

  public:
    // Not default-constructible, so QML asks `create` for the application's own instance.
    explicit HUDBridge(QObject* parent) : QObject(parent) {}

    // The instance the application gave the engine (see `serve`).
    static HUDBridge* create(QQmlEngine* engine, QJSEngine*) { return served<HUDBridge>(engine); }

    void setContent(const HUDContent& content);
    void setAudioLevel(float level);

    bool recording() const { return content_.layout == HUDLayout::recording; }
    QString title() const { return QString::fromStdString(content_.title); }
    QString subtitle() const { return QString::fromStdString(content_.subtitle.value_or("")); }
    // The progress symbol, which turns.
    bool spinning() const;
    // Any other symbol's image, in its tint; empty without one.
    QUrl iconSource() const;
    bool hasIcon() const { return !iconSource().isEmpty(); }
    QColor pillColor() const;
    bool showEscHint() const { return content_.showEscHint; }
    QString escHintText() const { return QString::fromStdString(content_.hint); }
    double audioLevel() const { return audioLevel_; }
    int colourAnimationMs() const;
    int escHintFadeMs() const;
    int frameIntervalMs() const;
    double barWidth() const { return HUDWaveBars::kWidth; }
    double barGap() const { return HUDWaveBars::kGap; }
    double barMaxHeight() const { return HUDWaveBars::kMaxHeight; }
    double badgeSize() const { return HUDBadge::kSize; }
    double badgeFrameSize() const { return HUDBadge::kFrameSize; }

    // The wave bars' heights and the badge at `t` seconds (the view's frame time).
    Q_INVOKABLE QVariantList barHeights(double t) const;
    Q_INVOKABLE QUrl badgeSource(double t) const;
    Q_INVOKABLE double badgeScale(double t) const;

  Q_SIGNALS:
    void changed();
    void audioLevelChanged();

  private:
    HUDContent content_;
    float audioLevel_ = 0;
};

}  // namespace talvo
