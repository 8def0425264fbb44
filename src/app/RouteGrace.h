#pragma once

#include <functional>
#include <optional>

#include "runtime/MainQueue.h"

namespace talvo {

// The grace windows of a dictation's two routes: Shift or a command letter let go a moment
// before the chord still routes the recording. Letting go starts a window, at whose end the route
// is cleared; marking the route again, a new press or the release of the chord ends the window
// first. Main thread only.
class RouteGrace {
  public:
    enum class Route { toolUse = 1, customCommand };
    static constexpr double kSeconds = 0.2;

    explicit RouteGrace(MainQueue& queue) : queue_(queue) {}

    // Starts the window of `route` over: `expire` runs at its end.
    void start(Route route, std::function<void()> expire);
    // Ends the window of `route` without clearing the route; and of both.
    void cancel(Route route);
    void cancelAll();
    // The window of `route` ran out: forgets it before the route is cleared.
    void expired(Route route) { pending(route).reset(); }

  private:
    std::optional<WorkItem>& pending(Route route) {
        return route == Route::toolUse ? toolUse_ : customCommand_;
    }

    MainQueue& queue_;
    std::optional<WorkItem> toolUse_;
    std::optional<WorkItem> customCommand_;
};

}  // namespace talvo
