#pragma once

namespace talvo {

// The onboarding window as the controller opens it.
class OnboardingPresenter {
  public:
    virtual ~OnboardingPresenter() = default;
    // Creates or brings forward the window and activates the application.
    virtual void show() = 0;
};

}  // namespace talvo
