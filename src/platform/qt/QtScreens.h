#pragma once

#include "shell/Screens.h"

namespace talvo {

// The screens and the pointer as Qt reports them, in logical pixels of the virtual desktop.
class QtScreens final : public Screens {
  public:
    std::vector<ScreenInfo> screens() const override;
    std::optional<Point> pointer() const override;
    std::optional<std::size_t> primary() const override;
};

}  // namespace talvo
