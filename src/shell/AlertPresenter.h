#pragma once

#include <string>

#include "runtime/Task.h"

namespace talvo {

// A modal alert with one "OK" button.
struct Alert {
    enum class Style { informational = 1, warning };
    std::string messageText;
    std::string informativeText;
    Style style = Style::informational;

    friend bool operator==(const Alert&, const Alert&) = default;
};

// Shows modal alerts. Main thread only.
class AlertPresenter {
  public:
    virtual ~AlertPresenter() = default;
    // Activates the application (ignoring other applications), shows the alert and finishes
    // when the user dismisses it.
    virtual Task<> runModal(Alert alert) = 0;
};

}  // namespace talvo
