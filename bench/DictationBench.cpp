// The client's own time for one 5 s dictation, from the chord's release to the paste keystroke,
// without the server's handling time: the real controller, hotkey, recording session,
// transcription client, dictation task and injector, against a loopback server that answers at
// once and times its own handling. Prints the median and the 90th percentile over the runs,
// without a history and with a full one (1000 entries on disk), which is written after the paste:
// the write's own time is printed beside.
// Usage: talvo_dictation_bench [runs]

#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/AppController.h"
#include "app/DictationHistory.h"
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
#include "support/MemoryPreferences.h"

namespace {

using namespace talvo;
using namespace talvo::testing;
using Steady = std::chrono::steady_clock;

// Records when the paste keystroke is posted.
class TimedKeystrokes final : public KeystrokePoster {
  public:
    // The default time point means "nothing posted yet": `measure` puts it back before every
    // release and waits for it to change.
    std::atomic<Steady::time_point> postedAt{};
    bool postKeystroke(KeyCode, std::uint64_t) override {
        postedAt = Steady::now();
        return true;
    }
};

// One value per counted run in each list, so index n in both belongs to the same dictation.
struct Figures {
    std::vector<double> clientMs;
    // From the paste keystroke to the entry on disk.
    std::vector<double> writtenAfterMs;
};

// Takes its own copy because it sorts. The list must not be empty; `main` sees to that with at
// least one run. With 50 values the median is index 25, the upper of the two middle ones, and p90
// is index 45.
void printFigures(const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::printf("%s over %zu runs: median %.2f ms, p90 %.2f ms, max %.2f ms\n", what, values.size(),
                values[values.size() / 2], values[values.size() * 9 / 10], values.back());
}

// Builds a whole client of its own for each call, so the two measurements share only the server
// and `handlingNs`. A null `historyFolder` means the pipeline gets no history.
Figures measure(int runs, int port, std::atomic<long long>& handlingNs,
                const std::filesystem::path* historyFolder) {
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
    MemoryPreferences preferences;
    std::unique_ptr<DictationHistory> history;
    if (historyFolder) {
        history = std::make_unique<DictationHistory>(
            queue, wallClock, preferences, std::make_unique<HistoryStore>(*historyFolder));
    }

    AppComponents components;
    components.session = std::make_unique<MacDictationSession>(queue, audio);
    components.permissions = std::make_unique<FakePermissions>();
    components.backend = std::make_unique<BackendProvider>(queue, sessions, configuration);
    auto account = std::make_unique<FakeAccount>();
    account->signIn(Uuid::random());
    components.auth = std::move(account);
    components.llm = std::make_unique<FakeAssist>();
    components.updaterController = std::make_unique<FakeUpdater>();
    components.hotkey =
        std::make_unique<GlobalHotkey>(queue, wallClock, GlobalHotkey::Ports{monitor, taps, trust});
    components.onboardingWindow = std::make_unique<FakeOnboarding>();
    components.makeCommandStore = [](Account&) { return std::make_unique<FakeCommands>(); };
    components.makeHUD = [](AppController&) { return std::make_unique<FakeHUD>(); };
    // The ports are built from the objects behind the pointers, so backend, llm and auth must be
    // set by now. Moving `components` into the controller later moves the owning pointers and
    // leaves those objects where they are.
    DictationPipeline::Ports ports{
        queue, wallClock, injector, alerts, *components.backend, *components.llm, *components.auth};
    ports.history = history.get();
    components.dictation = std::make_unique<DictationPipeline>(ports);
    components.usage = std::make_shared<FakeUsage>();
    auto controller =
        AppController::create({queue, wallClock, didBecomeActive}, std::move(components));
    controller->start();
    queue.runUntilIdle();

    Figures figures;
    // One dictation more than asked for: 50 runs make 51 passes, and pass 0 is left out of the
    // figures.
    for (int run = 0; run < runs + 1; ++run) {
        monitor.send(kKeyCodeFn, kModifierFn);
        queue.advance(GlobalHotkey::kHoldThresholdSeconds + 0.05);
        // `last` was cleared at the end of the previous pass, so this waits for the new
        // recording's engine and cannot be satisfied by the old one.
        queue.runUntil([&] { return audio.last != nullptr; });
        // The whole tone is delivered and the work it queued is done before the clock starts, so
        // none of that is charged to the release.
        audio.last->waitUntilPlayed();
        queue.runUntilIdle();
        keystrokes.postedAt = Steady::time_point{};
        // The handler adds to this value, so without the reset a run would also have the earlier
        // runs' handling subtracted.
        handlingNs = 0;
        const std::size_t entriesBefore = history ? history->entries(1).size() : 0;
        const std::int64_t newestBefore =
            entriesBefore > 0 ? history->entries(1).front().id : std::int64_t{0};

        // Read before the event is sent, so whatever the release handler does synchronously counts
        // too.
        const auto released = Steady::now();
        monitor.send(kKeyCodeFn, 0);
        queue.runUntil([&] { return keystrokes.postedAt.load() != Steady::time_point{}; }, 15);
        const auto posted = keystrokes.postedAt.load();
        const double totalMs = std::chrono::duration<double, std::milli>(posted - released).count();
        if (history) {
            queue.runUntil(
                [&] {
                    // Compares ids, not counts: at most one entry is asked for, so the count would
                    // stay at 1 when a new one arrives.
                    const auto newest = history->entries(1);
                    return !newest.empty() && newest.front().id != newestBefore;
                },
                15);
        }
        const auto written = Steady::now();
        if (run > 0) {  // the first run opens the connection
            // The handler adds its time before its answer goes out, so the sum is complete once
            // the paste has happened. A total of 12 ms with 1,500,000 ns of handling gives 10.5
            // ms.
            figures.clientMs.push_back(totalMs - static_cast<double>(handlingNs.load()) / 1e6);
            figures.writtenAfterMs.push_back(
                std::chrono::duration<double, std::milli>(written - posted).count());
        }
        audio.last = nullptr;
        // Lets work scheduled for after the paste run out, so it does not fall into the next pass.
        queue.advance(1);
        queue.runUntilIdle();
    }
    controller.reset();
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and, like a negative count, becomes 1.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    setLogSink(std::make_shared<CapturingLogSink>());

    // The stand-in backend: answers at once and adds up how long its handler took.
    httplib::Server server;
    // Atomic because the server's threads add to it while the main thread resets and reads it.
    std::atomic<long long> handlingNs{0};
    server.Post("/v1/transcribe", [&](const httplib::Request&, httplib::Response& response) {
        const auto start = Steady::now();
        response.set_content(R"({"text":"please send the quarterly report"})", "application/json");
        handlingNs +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - start).count();
    });
    // Without this, Nagle's algorithm could hold back a small write until an acknowledgement
    // arrives, and that wait would count as the client's time.
    server.set_tcp_nodelay(true);
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) {
        std::this_thread::yield();
    }

    const Figures plain = measure(runs, port, handlingNs, nullptr);
    printFigures("release to paste keystroke, 5 s dictation, client's own time", plain.clientMs);

    // A history already full, as after months of use.
    std::string pattern = (std::filesystem::temp_directory_path() / "talvo-bench-XXXXXX");
    // `mkdtemp` replaces the X's in place, so from here on `pattern` is the real folder's path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path folder = std::filesystem::path(pattern) / "history";
    {
        // The inner scope closes this store before `measure` opens its own on the same folder.
        HistoryStore store(folder);
        for (int i = 0; i < 1000; ++i) {
            HistoryEntry entry;
            // Oldest first, a minute apart, ending just before the 1.8e9 at which the clock in
            // `measure` starts: entry 0 is 60,000 s earlier, entry 999 only 60 s.
            entry.createdAt = 1.8e9 - 60.0 * (1000 - i);
            entry.transcript = "an earlier dictation, number " + std::to_string(i);
            store.add(std::move(entry));
        }
    }
    const Figures withHistory = measure(runs, port, handlingNs, &folder);
    printFigures("the same with a full history", withHistory.clientMs);
    // Printed only for this measurement: without a history there is no write to wait for.
    printFigures("paste keystroke to the entry written", withHistory.writtenAfterMs);
    std::filesystem::remove_all(pattern);

    // Stopping makes `listen_after_bind` return; joining first would wait forever.
    server.stop();
    serving.join();
    return 0;
}
