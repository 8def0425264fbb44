#pragma once

namespace talvo {

// The floating status panel. Main thread only.
class HUDPanel {
  public:
    virtual ~HUDPanel() = default;

    // Builds the panel invisibly, once, so that the first `show` is immediate.
    virtual void prewarm() = 0;
    // Creates the panel if needed and brings it to the front without activating the application.
    virtual void show() = 0;
    // Orders the panel out if it exists.
    virtual void hide() = 0;
};

}  // namespace talvo
