#pragma once

namespace talvo {

class AppController;

// The onboarding window as the controller opens it.
class OnboardingPresenter {
  public:
    virtual ~OnboardingPresenter() = default;
    // Creates or brings forward the window and activates the application.
    virtual void show(AppController& controller) = 0;
};

}  // namespace talvo
