#pragma once

#include "shell/AlertPresenter.h"

namespace talvo {

// Alerts as the desktop's message boxes: window-modal to nothing, brought to the front, and the
// task resumes when the user dismisses them. Main thread only.
class QtAlerts final : public AlertPresenter {
  public:
    Task<> runModal(Alert alert) override;
};

}  // namespace talvo
