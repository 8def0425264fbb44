// The client's own time for one 5 s dictation, from the chord's release to the paste keystroke,
// without the server's handling time: the real controller, hotkey, recording session,
// transcription client, dictation task and injector, against a loopback server that answers at
// once and times its own handling. Prints the median and the 90th percentile over the runs.
// Usage: talvo_dictation_bench [runs]

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/AppController.h"
#include "app/DictationPipeline.h"
#include "audio/MacDictationSession.h"
#include "backend/BackendProvider.h"
#include "input/GlobalHotkey.h"
#include "runtime/Log.h"
#include "support/FakeAudioEngine.h"
#include "support/FakeSessionSource.h"
#include "support/Fakes.h"
#include "support/InjectionFakes.h"
#include "support/InputFakes.h"

namespace {

using namespace talvo;
using namespace talvo::testing;
using Steady = std::chrono::steady_clock;

// Records when the paste keystroke is posted.
class TimedKeystrokes final : public KeystrokePoster {
  public:
    // The epoch value `time_point{}` means no keystroke yet: `main` puts it back before each
    // release and waits until it changes.
    std::atomic<Steady::time_point> postedAt{};
    bool postKeystroke(KeyCode, std::uint64_t) override {
        postedAt = Steady::now();
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Text that isn't a number, zero and negatives all become one run, so `clientMs` holds at
    // least one value when the percentiles are indexed.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    setLogSink(std::make_shared<CapturingLogSink>());

    // The stand-in backend: answers at once and adds up how long its handler took.
    httplib::Server server;
    // Written on a server thread and read on the main one, hence atomic. It adds up until the loop
    // zeroes it for the next dictation.
    std::atomic<long long> handlingNs{0};
    server.Post("/v1/transcribe", [&](const httplib::Request&, httplib::Response& response) {
        const auto start = Steady::now();
        response.set_content(R"({"text":"please send the quarterly report"})", "application/json");
        handlingNs +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - start).count();
    });
    // Without this, Nagle's algorithm could hold back a small response and its delay would count
    // as the client's.
    server.set_tcp_nodelay(true);
    // Binding comes before the thread starts, so the port is known for `backendURL` and
    // connections have a socket to reach.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) {
        std::this_thread::yield();
    }

    ManualMainQueue queue;
    QueueClock wallClock{queue, 1.8e9};
    Signal<> didBecomeActive;
    FakeSessionSource sessions;
    sessions.signIn();
    ServiceConfiguration configuration;
    configuration.backendURL = "http://127.0.0.1:" + std::to_string(port);
    FakeAudioEngineFactory audio;
    audio.recording = tone({48000, 2, SampleType::float32}, 440, 5.0, 0.3F);
    FakeModifierMonitor monitor;
    FakeKeyTapFactory taps;
    FakeTrust trust;
    FakeClipboard clipboard;
    TimedKeystrokes keystrokes;
    FakeAlerts alerts;
    TextInjector injector(queue, clipboard, keystrokes);

    AppComponents components;
    components.session = std::make_unique<MacDictationSession>(queue, audio);
    components.permissions = std::make_unique<FakePermissions>();
    components.backend = std::make_unique<BackendProvider>(queue, sessions, configuration);
    auto account = std::make_unique<FakeAccount>();
    // Signed in while the pointer still has its concrete type, before it moves into
    // `components.auth`.
    account->signIn(Uuid::random());
    components.auth = std::move(account);
    components.llm = std::make_unique<FakeAssist>();
    components.updaterController = std::make_unique<FakeUpdater>();
    components.hotkey =
        std::make_unique<GlobalHotkey>(queue, wallClock, GlobalHotkey::Ports{monitor, taps, trust});
    components.onboardingWindow = std::make_unique<FakeOnboarding>();
    components.makeCommandStore = [](Account&) { return std::make_unique<FakeCommands>(); };
    components.makeHUD = [](AppController&) { return std::make_unique<FakeHUD>(); };
    // Dereferences `backend`, `llm` and `auth`, so those three must be filled in first. Moving
    // `components` later moves only the owning pointers; the objects stay where they are.
    components.dictation = std::make_unique<DictationPipeline>(
        DictationPipeline::Ports{queue, wallClock, injector, alerts, *components.backend,
                                 *components.llm, *components.auth});
    components.usage = std::make_shared<FakeUsage>();
    auto controller =
        AppController::create({queue, wallClock, didBecomeActive}, std::move(components));
    controller->start();
    queue.runUntilIdle();

    std::vector<double> clientMs;
    for (int run = 0; run < runs + 1; ++run) {
        monitor.send(kKeyCodeFn, kModifierFn);
        // Takes the queue's time 50 ms past the hold threshold with the chord still down.
        queue.advance(GlobalHotkey::kHoldThresholdSeconds + 0.05);
        // `audio.last` is null until this run has its engine, so it can't be dereferenced sooner.
        queue.runUntil([&] { return audio.last != nullptr; });
        // The whole tone is delivered and its queued work drained before the release, so no
        // capture backlog falls into the measured span.
        audio.last->waitUntilPlayed();
        queue.runUntilIdle();
        // A stamp left from the previous run would end the wait below at once, and its handling
        // time would be subtracted twice.
        keystrokes.postedAt = Steady::time_point{};
        handlingNs = 0;

        const auto released = Steady::now();
        monitor.send(kKeyCodeFn, 0);
        // The span ends at the keystroke's own stamp, not when this wait notices it, so polling
        // delay stays out.
        queue.runUntil([&] { return keystrokes.postedAt.load() != Steady::time_point{}; }, 15);
        const double totalMs =
            std::chrono::duration<double, std::milli>(keystrokes.postedAt.load() - released)
                .count();
        if (run > 0) {  // the first run opens the connection
            // Nanoseconds to milliseconds: a total of 6.2 ms with 200,000 ns of handling gives 6.0
            // ms.
            clientMs.push_back(totalMs - static_cast<double>(handlingNs.load()) / 1e6);
        }
        // Makes the next run wait for its own engine instead of finding this one.
        audio.last = nullptr;
        queue.advance(1);
        queue.runUntilIdle();
    }
    std::sort(clientMs.begin(), clientMs.end());
    // With 50 runs the median is index 25, the upper of the two middle values, and p90 is index
    // 45.
    std::printf(
        "release to paste keystroke, 5 s dictation, client's own time over %d runs: "
        "median %.2f ms, p90 %.2f ms, max %.2f ms\n",
        runs, clientMs[clientMs.size() / 2], clientMs[clientMs.size() * 9 / 10], clientMs.back());
    // The controller goes while the queue, fakes and server it was built on still exist. Stopping
    // the server then lets `listen_after_bind` return, which `join` needs.
    controller.reset();
    server.stop();
    serving.join();
    return 0;
}
