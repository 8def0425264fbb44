/*
 * Runs the application core on an event loop with no window system, blocking until a termination
 * signal makes the waiter's thread stop the queue.
 */
#include <cstdlib>

#include "composition/CoreComposition.h"
#include "composition/Launch.h"
#include "runtime/EventLoopMainQueue.h"
#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("App");

}  // namespace

int runHeadless(const Environment& environment, const ServiceConfiguration& configuration) {
    // Built first, so the signals are blocked before the core can start threads, which then
    // inherit the mask.
    TerminationWaiter termination;
    EventLoopMainQueue queue;
    termination.start([&queue] { queue.stop(); });
    kLog.notice("Talvo starting (headless: no window system or audio adapter attached)");
    CoreComposition core(queue, environment, configuration);
    core.start(headlessAdapters(core.system()));
    queue.run();
    termination.release();
    kLog.notice("Talvo stopped");
    return EXIT_SUCCESS;
}

}  // namespace talvo
