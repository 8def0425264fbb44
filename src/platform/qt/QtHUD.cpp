#include "platform/qt/QtHUD.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickView>
#include <QRegion>
#include <QSurfaceFormat>
#include <QTimer>

#include "platform/qt/HUDBridge.h"
#include "platform/qt/QmlModule.h"
#include "runtime/Log.h"

// Xlib after the project's headers: its macros (None, Status, Bool) would rewrite them.
#include <X11/Xlib.h>

namespace talvo {

namespace {

constexpr Logger kLog("HUD");

// While the panel animates its shape is read again at most this often.
constexpr int kReshapeIntervalMs = 100;

// Whether something blends windows with what is below them: on X11, a compositing manager owns
// its screen's selection; other platforms always blend.
bool windowsAreBlended() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr) {
        return true;
    }
    Display* display = x11->display();
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.c_str(), False);
    return XGetSelectionOwner(display, selection) != 0;
}

}  // namespace

HUDFeed::HUDFeed(MainQueue& queue, HUDSources sources, PlatformWords words)
    : sources_(sources),
      model_(queue, std::move(words)),
      bridge_(std::make_unique<HUDBridge>(nullptr)) {
    const auto follow = owner_.bind([this](const auto&) { refresh(); });
    subscriptions_.push_back(sources_.status.observe(follow));
    subscriptions_.push_back(sources_.toolUseFlavorHeld.observe(follow));
    subscriptions_.push_back(sources_.customCommandFlavorHeld.observe(follow));
    subscriptions_.push_back(model_.content().observe(
        owner_.bind([this](const HUDContent& content) { bridge_->setContent(content); })));
    subscriptions_.push_back(sources_.audioLevel.observe(
        owner_.bind([this](const float& level) { bridge_->setAudioLevel(level); })));
}

HUDFeed::~HUDFeed() = default;

void HUDFeed::refresh() {
    model_.update(sources_.status(), HUDFlavor::from(sources_.toolUseFlavorHeld(),
                                                     sources_.customCommandFlavorHeld()));
}

QtHUD::QtHUD(MainQueue& queue, HUDSources sources, Screens& screens, PlatformWords words)
    : queue_(queue), screens_(screens), feed_(queue, sources, std::move(words)) {}

QtHUD::~QtHUD() = default;

void QtHUD::build() {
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
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    findTalvoModule(*view_->engine());
    serve(*view_->engine(), feed_.bridge());
    view_->setSource(qmlSource("HUD.qml"));
    for (const QQmlError& error : view_->errors()) {
        kLog.error("HUD view: %{public}s", error.toString().toStdString());
    }
    view_->resize(static_cast<int>(kHUDSize.width), static_cast<int>(kHUDSize.height));
    QObject::connect(view_.get(), &QQuickWindow::frameSwapped, view_.get(), owner_.bind([this] {
        if (!shaped_ || std::exchange(reshapeQueued_, true)) {
            return;
        }
        QTimer::singleShot(kReshapeIntervalMs, view_.get(), owner_.bind([this] { reshape(); }));
    }));
}

void QtHUD::followCompositing() {
    const bool shaped = !windowsAreBlended();
    if (shaped == shaped_) {
        return;
    }
    shaped_ = shaped;
    lastShape_ = QImage();
    if (shaped_) {
        kLog.info("no compositing manager: the HUD is cut to its shape");
        reshape();
    } else {
        view_->setMask(QRegion());
    }
}

void QtHUD::reshape() {
    reshapeQueued_ = false;
    if (!shaped_ || !view_->isVisible()) {
        return;
    }
    QImage drawn = view_->grabWindow();
    if (drawn.isNull()) {
        return;
    }
    if (drawn.size() != view_->size()) {
        drawn = drawn.scaled(view_->size());
    }
    QImage shape = drawn.createAlphaMask();
    if (shape == lastShape_) {
        return;
    }
    view_->setMask(QRegion(QBitmap::fromImage(shape)));
    lastShape_ = std::move(shape);
}

void QtHUD::prewarm() {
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

void QtHUD::show() {
    build();
    if (const std::optional<Point> origin = hudOrigin(screens_)) {
        view_->setPosition(static_cast<int>(origin->x), static_cast<int>(origin->y));
    }
    shownSincePrewarm_ = true;
    feed_.model().appeared();
    view_->setOpacity(1);
    view_->show();
    followCompositing();
}

void QtHUD::hide() {
    if (view_) {
        view_->hide();
    }
}

}  // namespace talvo
