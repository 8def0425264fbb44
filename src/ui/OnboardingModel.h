#pragma once

#include <string_view>

#include "ui/HudPlacement.h"

namespace talvo {

// The onboarding window's frame: one fixed-size window, centred, kept for the application's life
// once shown. Its steps come with the account and permission models.
struct OnboardingModel {
    static constexpr std::string_view kTitle = "Welcome to Talvo";
    static constexpr Size kSize{480, 640};
};

}  // namespace talvo
