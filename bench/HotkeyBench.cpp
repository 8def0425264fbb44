// The key tap sits in the path of every keystroke of the session: an ordinary keystroke, and a
// bound letter swallowed with the chord held, including its log line while standard error is a
// pipe that nobody reads (a paused terminal, a stalled journal).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "input/GlobalHotkey.h"
#include "runtime/Log.h"
#include "runtime/ManualMainQueue.h"
#include "support/InputFakes.h"

namespace {

using namespace talvo;
using namespace talvo::testing;

constexpr KeyCode kKeyA = 0;
constexpr KeyCode kKeyJ = 38;

struct InstalledHotkey {
    ManualMainQueue queue;
    QueueClock clock{queue, 1.8e9};
    FakeModifierMonitor monitor;
    FakeKeyTapFactory taps;
    FakeTrust trust;
    GlobalHotkey hotkey{queue, clock, GlobalHotkey::Ports{monitor, taps, trust}};

    InstalledHotkey() {
        hotkey.install();
        hotkey.setActiveLetters({kKeyJ});
    }
};

// Standard error replaced by a pipe whose reader never reads, for the life of the object.
class StalledStderr {
  public:
    StalledStderr() {
        if (pipe(pipe_) == 0) {
            saved_ = dup(STDERR_FILENO);
            dup2(pipe_[1], STDERR_FILENO);
        }
    }
    ~StalledStderr() {
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
        close(pipe_[1]);
        // The log's writer may be blocked on the pipe: read it dry until that write is done and
        // the pipe has no writer left, rather than break it under the writer (SIGPIPE).
        std::thread reader([fd = pipe_[0]] {
            char buffer[4096];
            while (read(fd, buffer, sizeof buffer) > 0) {
            }
        });
        reader.join();
        close(pipe_[0]);
    }
    StalledStderr(const StalledStderr&) = delete;
    StalledStderr& operator=(const StalledStderr&) = delete;

  private:
    int pipe_[2] = {-1, -1};
    int saved_ = -1;
};

void BM_OrdinaryKeystroke(benchmark::State& state) {
    InstalledHotkey h;
    for (auto _ : state) {
        benchmark::DoNotOptimize(h.hotkey.handleKeyEvent(KeyEventType::keyDown, 0, kKeyA));
    }
}
BENCHMARK(BM_OrdinaryKeystroke)->Repetitions(5)->ReportAggregatesOnly(true);

// Each swallowed key-down is timed on its own; the counters are percentiles in microseconds.
void BM_SwallowedBoundLetterWithStalledStderr(benchmark::State& state) {
    InstalledHotkey h;
    StalledStderr stalled;
    auto previous = setLogSink(std::make_shared<StderrLogSink>(LogLevel::info));
    std::vector<double> micros;
    micros.reserve(1 << 20);
    std::size_t sinceDrain = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(
            h.hotkey.handleKeyEvent(KeyEventType::keyDown, kModifierFn, kKeyJ));
        const auto end = std::chrono::steady_clock::now();
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        if (++sinceDrain == 1024) {
            // The main thread's share (the callbacks) is not the tap's.
            state.PauseTiming();
            h.queue.runUntilIdle();
            sinceDrain = 0;
            state.ResumeTiming();
        }
    }
    setLogSink(previous);
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) {
        return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))];
    };
    state.counters["p50_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = micros.back();
}
BENCHMARK(BM_SwallowedBoundLetterWithStalledStderr)->Iterations(200000);

}  // namespace
