#pragma once

#include <QImage>
#include <memory>
#include <optional>
#include <vector>

#include "commands/DictationCommand.h"
#include "runtime/MainQueue.h"
#include "runtime/Observable.h"
#include "runtime/PlatformWords.h"
#include "runtime/WeakOwner.h"
#include "ui/HUDPanel.h"
#include "ui/HUDPlacement.h"
#include "ui/HUDStatus.h"
#include "ui/HUDViewModel.h"

class QQuickView;

namespace talvo {

class HUDBridge;

// What the HUD follows: the controller's status and flavor, and the microphone level.
struct HUDSources {
    const Observable<HUDStatus>& status;
    const Observable<bool>& toolUseFlavorHeld;
    const Observable<std::optional<DictationCommand>>& customCommandFlavorHeld;
    const Observable<float>& audioLevel;
};

// The HUD's content as the core's model words it, followed from the sources and handed to the
// QML's model, for either way of showing it. Main thread only.
class HUDFeed {
  public:
    HUDFeed(MainQueue& queue, HUDSources sources, PlatformWords words);
    ~HUDFeed();
    HUDFeed(const HUDFeed&) = delete;
    HUDFeed& operator=(const HUDFeed&) = delete;

    HUDViewModel& model() { return model_; }
    const HUDViewModel& model() const { return model_; }
    HUDBridge& bridge() { return *bridge_; }

  private:
    void refresh();

    HUDSources sources_;
    HUDViewModel model_;
    std::unique_ptr<HUDBridge> bridge_;
    std::vector<Subscription> subscriptions_;
    WeakOwner owner_;
};

// The floating HUD as a frameless, unmanaged Qt Quick window that never takes focus, lets input
// through to the windows below, stays above other windows on every desktop and skips the
// taskbar. It is
// built once (by `prewarm` or the first `show`) and then only moved and shown. Main thread only.
class QtHUD final : public HUDPanel {
  public:
    static constexpr double kPrewarmSeconds = 0.15;

    QtHUD(MainQueue& queue, HUDSources sources, Screens& screens, PlatformWords words = {});
    ~QtHUD() override;

    void prewarm() override;
    void show() override;
    void hide() override;

    // For tests and benchmarks.
    QQuickView* window() const { return view_.get(); }
    const HUDViewModel& model() const { return feed_.model(); }

  private:
    void build();
    // Without a compositing manager the window's transparent pixels show as black: the window
    // is then cut to the pixels it draws.
    void followCompositing();
    void reshape();

    MainQueue& queue_;
    Screens& screens_;
    HUDFeed feed_;
    std::unique_ptr<QQuickView> view_;
    bool shownSincePrewarm_ = false;
    bool shaped_ = false;
    bool reshapeQueued_ = false;
    QImage lastShape_;
    WeakOwner owner_;
};

}  // namespace talvo
