/*
 * Draws the HUD's QML scene off screen into an image and hands each frame to a layer-shell
 * surface. build() makes the window, engine and scene once, at prewarm() or the first show().
 * Scene changes set dirty_ and, if the surface is shown and ready, start the timer that runs
 * draw(). A change that comes too early waits in dirty_ until the surface's frame handler starts
 * the timer.
 */
#include "platform/qt/LayerShellHUD.h"

#include <QAbstractEventDispatcher>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickRenderControl>
#include <QQuickRenderTarget>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSocketNotifier>

#include "platform/qt/HUDBridge.h"
#include "platform/qt/QmlModule.h"
#include "runtime/Log.h"
#include "ui/HUDPlacement.h"

namespace talvo {

namespace {

constexpr Logger kLog("HUD");

}  // namespace

void LayerShellHUD::useSoftwareRenderer() {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

LayerShellHUD::LayerShellHUD(MainQueue& queue, HUDSources sources,
                             std::unique_ptr<LayerSurface> surface,
                             std::function<std::string()> focusedOutput, PlatformWords words)
    : feed_(queue, sources, std::move(words)),
      surface_(std::move(surface)),
      focusedOutput_(std::move(focusedOutput)) {
    // A zero interval puts the draw off to the event loop, and starting a running timer only
    // restarts it, so ten scene changes in a row cost one draw.
    drawSoon_.setSingleShot(true);
    drawSoon_.setInterval(0);
    QObject::connect(&drawSoon_, &QTimer::timeout, this, [this] { draw(); });
    // The overlay's connection is read as the application's event loop runs, and what it asked
    // for is sent before the loop waits.
    readable_ = std::make_unique<QSocketNotifier>(surface_->fd(), QSocketNotifier::Read);
    QObject::connect(readable_.get(), &QSocketNotifier::activated, this, [this] {
        surface_->dispatch();
        if (surface_->broken()) {
            // A closed socket stays readable, so a notifier left on would fire again and again.
            readable_->setEnabled(false);
        }
    });
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     this, [this] { surface_->flush(); });
    surface_->setFrameHandler([this] {
        if (dirty_) {
            drawSoon_.start();
        }
    });
    surface_->setShownOnHandler([](const std::string& output) {
        kLog.info("the HUD shows as an overlay on %{public}s", output);
    });
}

// Done by hand because reverse declaration order would destroy the engine before the window. The
// members feed_ and frame_, which the scene and the render target use, outlive this body.
LayerShellHUD::~LayerShellHUD() {
    // The scene before its window, the window before its render control and engine.
    root_.reset();
    window_.reset();
    control_.reset();
    engine_.reset();
}

void LayerShellHUD::build() {
    // window_ marks the build as done even when the QML failed to load, so callers test root_ as
    // well.
    if (window_) {
        return;
    }
    control_ = std::make_unique<QQuickRenderControl>();
    window_ = std::make_unique<QQuickWindow>(control_.get());
    window_->setColor(Qt::transparent);
    window_->setGeometry(0, 0, static_cast<int>(kHUDSize.width), static_cast<int>(kHUDSize.height));
    engine_ = std::make_unique<QQmlEngine>();
    if (engine_->incubationController() == nullptr) {
        engine_->setIncubationController(window_->incubationController());
    }
    findTalvoModule(*engine_);
    // The bridge must be served before the component is created, since creation already evaluates
    // bindings.
    serve(*engine_, feed_.bridge());
    QQmlComponent component(engine_.get(), qmlSource("HUD.qml"));
    root_.reset(qobject_cast<QQuickItem*>(component.create()));
    if (!root_) {
        kLog.error("HUD view: %{public}s", component.errorString().toStdString());
        return;
    }
    root_->setParentItem(window_->contentItem());
    root_->setVisible(false);
    // The software renderer needs no graphics device: the render control is not initialised,
    // which in Qt 6.4 would make it look for one and then draw nothing.
    QObject::connect(control_.get(), &QQuickRenderControl::sceneChanged, this,
                     [this] { sceneChanged(); });
    QObject::connect(control_.get(), &QQuickRenderControl::renderRequested, this,
                     [this] { sceneChanged(); });
}

void LayerShellHUD::sceneChanged() {
    dirty_ = true;
    if (surface_->shown() && surface_->readyForFrame()) {
        drawSoon_.start();
    }
}

void LayerShellHUD::draw() {
    // Tested again here because the surface may have been hidden between the timer's start and its
    // firing.
    if (!root_ || !dirty_ || !surface_->shown() || !surface_->readyForFrame()) {
        return;
    }
    const int scale = surface_->scale();
    // At scale 2 the image is twice as wide and high in pixels, while the pixel ratio set below
    // keeps the scene's logical size.
    const QSize size(static_cast<int>(kHUDSize.width) * scale,
                     static_cast<int>(kHUDSize.height) * scale);
    if (frame_.size() != size) {
        // The renderer draws at the image's pixel ratio: a denser output gets sharper frames.
        frame_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
        frame_.setDevicePixelRatio(scale);
        frame_.fill(Qt::transparent);
        window_->setRenderTarget(QQuickRenderTarget::fromPaintDevice(&frame_));
    }
    // Cleared before rendering, so a change raised while this frame is made still marks the next
    // one.
    dirty_ = false;
    control_->polishItems();
    control_->beginFrame();
    control_->sync();
    control_->render();
    control_->endFrame();
    surface_->present(frame_.constBits(), frame_.width(), frame_.height(),
                      static_cast<int>(frame_.bytesPerLine()));
}

void LayerShellHUD::prewarm() {
    build();
}

void LayerShellHUD::show() {
    build();
    if (!root_) {
        return;
    }
    feed_.model().appeared();
    root_->setVisible(true);
    surface_->show(focusedOutput_ ? focusedOutput_() : std::string(),
                   static_cast<int>(kHUDSize.width), static_cast<int>(kHUDSize.height),
                   static_cast<int>(kHUDBottomMargin));
    // Asks for a frame even if the scene has not changed since it was last drawn.
    dirty_ = true;
}

void LayerShellHUD::hide() {
    if (root_) {
        // Stops its animations: nothing is drawn while hidden.
        root_->setVisible(false);
    }
    surface_->hide();
}

}  // namespace talvo
