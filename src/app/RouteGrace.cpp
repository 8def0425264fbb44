/*
 * Runs one delayed callback per route on the main queue, where starting a route again replaces its
 * earlier callback.
 */
#include "app/RouteGrace.h"

#include <utility>

namespace talvo {

void RouteGrace::start(Route route, std::function<void()> expire) {
    // Without this the earlier callback would still fire at its own time, cutting the new window
    // short.
    cancel(route);
    pending(route) = queue_.postAfter(kSeconds, std::move(expire));
}

void RouteGrace::cancel(Route route) {
    std::optional<WorkItem>& window = pending(route);
    if (window) {
        window->cancel();
        window.reset();
    }
}

void RouteGrace::cancelAll() {
    cancel(Route::toolUse);
    cancel(Route::customCommand);
}

}  // namespace talvo
