/*
 * Takes the controller from its factory at construction, and once launching has finished begins
 * the process activity before starting the controller, keeping the activity's handle in a member.
 */
#include "app/AppDelegate.h"

namespace talvo {

AppDelegate::AppDelegate(AppEnvironment environment, AppComponents components,
                         ProcessActivity& activity)
    : controller_(AppController::create(environment, std::move(components))), activity_(activity) {}

void AppDelegate::applicationDidFinishLaunching() {
    napInhibitor_ = activity_.beginActivity(ProcessActivity::kUserInitiatedAllowingIdleSystemSleep,
                                            kActivityReason);
    controller_->start();
}

}  // namespace talvo
