#pragma once

#include <QImage>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "platform/qt/QtHUD.h"
#include "platform/wayland/LayerSurface.h"
#include "ui/HUDPanel.h"

class QQmlEngine;
class QQuickItem;
class QQuickRenderControl;
class QQuickWindow;
class QSocketNotifier;

namespace talvo {

// The floating HUD as an overlay of the compositor's layer shell, where Wayland offers it: the
// same QML as on X11, drawn off screen by Qt Quick's software renderer into frames the overlay
// shows. It never takes the keyboard, lets the pointer through, floats above full-screen windows
// and shows on the output that has the focus, which no window of Talvo's could on Wayland. The
// software renderer must be Qt Quick's for the whole application, chosen before it starts
// (`useSoftwareRenderer`). Main thread only.
class LayerShellHUD final : public QObject, public HUDPanel {
    Q_OBJECT

  public:
    // Before the application object: the renderer whose frames can be copied out.
    static void useSoftwareRenderer();

    // `surface` is the compositor's, checked `available`. `focusedOutput` names the output that
    // has the focus, where the compositor tells it; empty leaves the choice to the compositor.
    LayerShellHUD(MainQueue& queue, HUDSources sources, std::unique_ptr<LayerSurface> surface,
                  std::function<std::string()> focusedOutput, PlatformWords words = {});
    ~LayerShellHUD() override;

    void prewarm() override;
    void show() override;
    void hide() override;

    const HUDViewModel& model() const { return feed_.model(); }

  private:
    void build();
    void sceneChanged();
    void draw();

    HUDFeed feed_;
    std::unique_ptr<LayerSurface> surface_;
    std::function<std::string()> focusedOutput_;
    std::unique_ptr<QSocketNotifier> readable_;
    std::unique_ptr<QQuickRenderControl> control_;
    std::unique_ptr<QQuickWindow> window_;
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<QQuickItem> root_;
    QImage frame_;
    QTimer drawSoon_;
    bool dirty_ = true;
};

}  // namespace talvo
