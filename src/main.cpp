// The composition root: builds the platform's adapters, hands them to the core and runs the main
// queue until the process is asked to stop.

#include <csignal>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "app/AppDelegate.h"
#include "platform/headless/HeadlessPlatform.h"
#include "runtime/EventLoopMainQueue.h"
#include "runtime/Log.h"

namespace {

constexpr talvo::Logger kLog("App");

talvo::LogLevel logLevelFromEnvironment() {
    const char* value = std::getenv("TALVO_LOG_LEVEL");
    return value != nullptr && std::string_view(value) == "debug" ? talvo::LogLevel::debug
                                                                  : talvo::LogLevel::info;
}

}  // namespace

int main() {
    using namespace talvo;
    setLogSink(std::make_shared<StderrLogSink>(logLevelFromEnvironment()));

    // Termination signals are taken by a waiting thread, which asks the main queue to stop.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    EventLoopMainQueue queue;
    SystemWallClock wallClock;
    Signal<> didBecomeActive;
    HeadlessProcessActivity activity;
    HeadlessSystem system;

    std::thread signalWaiter([&queue, &signals] {
        int received = 0;
        sigwait(&signals, &received);
        kLog.notice("signal %ld received — quitting", received);
        queue.stop();
    });

    kLog.notice("Talvo starting (headless: no window system or audio adapter attached)");
    AppDelegate delegate(AppEnvironment{queue, wallClock, didBecomeActive},
                         makeHeadlessComponents(queue, wallClock, system), activity);
    queue.post([&delegate] { delegate.applicationDidFinishLaunching(); });
    queue.run();

    signalWaiter.join();
    kLog.notice("Talvo stopped");
    return EXIT_SUCCESS;
}
