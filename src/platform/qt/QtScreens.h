#pragma once

#include <functional>

#include "shell/Screens.h"

namespace talvo {

// The screens and the pointer as Qt reports them, in logical pixels of the virtual desktop, and
// the focused output as `focusedOutput` tells it (a compositor's IPC), if given.
class QtScreens final : public Screens {
  public:
    explicit QtScreens(std::function<std::optional<Rect>()> focusedOutput = nullptr)
        : focusedOutput_(std::move(focusedOutput)) {}

    std::vector<ScreenInfo> screens() const override;
    std::optional<Point> pointer() const override;
    std::optional<std::size_t> primary() const override;
    std::optional<Rect> focusedOutput() const override {
        return focusedOutput_ ? focusedOutput_() : std::nullopt;
    }

  private:
    std::function<std::optional<Rect>()> focusedOutput_;
};

}  // namespace talvo
