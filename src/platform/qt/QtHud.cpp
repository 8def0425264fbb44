#include "platform/qt/QtHud.h"

#include <QQmlContext>
#include <QQuickView>
#include <QSurfaceFormat>

#include "platform/qt/HudBridge.h"
#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("HUD");

}  // namespace

QtHud::QtHud(MainQueue& queue, HudSources sources, Screens& screens)
    : queue_(queue),
      sources_(sources),
      screens_(screens),
      model_(queue),
      bridge_(std::make_unique<HudBridge>()) {
    const auto follow = owner_.bind([this](const auto&) { refresh(); });
    subscriptions_.push_back(sources_.status.observe(follow));
    subscriptions_.push_back(sources_.toolUseFlavorHeld.observe(follow));
    subscriptions_.push_back(sources_.customCommandFlavorHeld.observe(follow));
    subscriptions_.push_back(model_.content().observe(
        owner_.bind([this](const HudContent& content) { bridge_->setContent(content); })));
    subscriptions_.push_back(sources_.audioLevel.observe(
        owner_.bind([this](const float& level) { bridge_->setAudioLevel(level); })));
}

QtHud::~QtHud() = default;

void QtHud::refresh() {
    model_.update(sources_.status(), HUDFlavor::from(sources_.toolUseFlavorHeld(),
                                                     sources_.customCommandFlavorHeld()));
}

void QtHud::build() {
    if (view_) {
        return;
    }
    view_ = std::make_unique<QQuickView>();
    QSurfaceFormat format = view_->format();
    format.setAlphaBufferSize(8);
    view_->setFormat(format);
    view_->setColor(Qt::transparent);
    // Not managed by the window manager: a managed window sits in a frame of the manager's,
    // which takes the clicks the panel lets through. Unmanaged, it is above every window
    // (full-screen ones too), on every desktop, in no taskbar, and never given the focus.
    view_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                    Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus |
                    Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint);
    view_->setTitle("Talvo HUD");
    view_->rootContext()->setContextProperty("hud", bridge_.get());
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->setSource(QUrl("qrc:/talvo/qml/Hud.qml"));
    for (const QQmlError& error : view_->errors()) {
        kLog.error("HUD view: %{public}s", error.toString().toStdString());
    }
    view_->resize(static_cast<int>(kHudSize.width), static_cast<int>(kHudSize.height));
}

void QtHud::prewarm() {
    if (view_) {
        return;
    }
    build();
    // Shown once far off screen and invisible, so that the first real show costs no building.
    view_->setOpacity(0);
    view_->setPosition(-20000, -20000);
    view_->show();
    queue_.postAfter(kPrewarmSeconds, owner_.bind([this] {
        if (shownSincePrewarm_) {
            return;  // a dictation began meanwhile: the panel is in use, not to be put away
        }
        view_->hide();
        view_->setOpacity(1);
    }));
}

void QtHud::show() {
    build();
    if (const std::optional<Point> origin = hudOrigin(screens_)) {
        view_->setPosition(static_cast<int>(origin->x), static_cast<int>(origin->y));
    }
    shownSincePrewarm_ = true;
    model_.appeared();
    view_->setOpacity(1);
    view_->show();
}

void QtHud::hide() {
    if (view_) {
        view_->hide();
    }
}

}  // namespace talvo
