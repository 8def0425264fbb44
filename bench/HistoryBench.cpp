// Cost of the history on the main thread: writing a dictation after its paste, keeping a failed
// one's recording, and, with a full history of 1000 entries, reading it for the window, finding
// a word as the user types it and the hourly expiry.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "app/DictationHistory.h"
#include "audio/WavEncoder.h"
#include "history/HistoryStore.h"
#include "runtime/ManualMainQueue.h"
#include "support/MemoryPreferences.h"
#include "ui/HistoryModel.h"

namespace {

using namespace talvo;

class ScratchFolder {
  public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "talvo-bench-XXXXXX");
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string{};
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::filesystem::path history() const { return path_ / "history"; }

  private:
    std::filesystem::path path_;
};

constexpr double kNow = 1'800'000'000;

HistoryEntry dictation(int i) {
    HistoryEntry entry;
    entry.createdAt = kNow - 600.0 * i;
    entry.transcript = "please send the quarterly report number " + std::to_string(i) +
                       " to the marketing team by friday and copy the finance group";
    entry.durationMs = 4200;
    return entry;
}

void fill(HistoryStore& store, int count) {
    for (int i = count; i > 0; --i) {
        store.add(dictation(i));
    }
}

// One dictation written after its paste, into a history already full.
void BM_RecordDictation(benchmark::State& state) {
    ScratchFolder scratch;
    HistoryStore store(scratch.history());
    fill(store, 1000);
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.add(dictation(--i)));
    }
}
BENCHMARK(BM_RecordDictation)->Unit(benchmark::kMicrosecond);

// A failed 30-second dictation kept with its recording (960 kB), the oldest recordings going
// once they pass the limit.
void BM_RecordFailureWithRecording(benchmark::State& state) {
    ScratchFolder scratch;
    HistoryStore store(scratch.history());
    std::vector<float> samples(30 * 16000);
    for (std::size_t s = 0; s < samples.size(); ++s) {
        samples[s] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * s / 16000.0));
    }
    const auto wav = encodeWAV(samples, 16000);
    for (auto _ : state) {
        HistoryEntry entry = dictation(0);
        entry.outcome = HistoryOutcome::failed;
        entry.failure = "Could not connect to the server.";
        entry.durationMs = 30'000;
        benchmark::DoNotOptimize(store.add(std::move(entry), &*wav));
    }
}
BENCHMARK(BM_RecordFailureWithRecording)->Unit(benchmark::kMicrosecond);

// Opening the window: the store opened, all 1000 entries read and made into rows.
void BM_OpenFullHistory(benchmark::State& state) {
    ScratchFolder scratch;
    {
        HistoryStore store(scratch.history());
        fill(store, 1000);
    }
    for (auto _ : state) {
        HistoryStore store(scratch.history());
        const auto content = historyContent(store.newest(), "", true, {}, kNow, 0);
        benchmark::DoNotOptimize(content.rows.data());
    }
}
BENCHMARK(BM_OpenFullHistory)->Unit(benchmark::kMillisecond);

// What start-up adds: the history opened and its expiry run, with 1000 entries kept.
void BM_StartUpWithFullHistory(benchmark::State& state) {
    ScratchFolder scratch;
    {
        HistoryStore store(scratch.history());
        fill(store, 1000);
    }
    ManualMainQueue queue;
    QueueClock clock{queue, kNow};
    testing::MemoryPreferences preferences;
    preferences.setData(kHistoryRetentionPreference, "forever");
    for (auto _ : state) {
        DictationHistory history(queue, clock, preferences,
                                 std::make_unique<HistoryStore>(scratch.history()));
        benchmark::DoNotOptimize(history.keeps());
    }
}
BENCHMARK(BM_StartUpWithFullHistory)->Unit(benchmark::kMillisecond);

// One keystroke in the search field over 1000 entries.
void BM_SearchFullHistory(benchmark::State& state) {
    std::vector<HistoryEntry> entries;
    for (int i = 1; i <= 1000; ++i) {
        entries.push_back(dictation(i));
    }
    for (auto _ : state) {
        const auto content = historyContent(entries, "Number 99", true, {}, kNow, 0);
        benchmark::DoNotOptimize(content.rows.data());
    }
}
BENCHMARK(BM_SearchFullHistory)->Unit(benchmark::kMillisecond);

// The hourly expiry of a full history with nothing to remove.
void BM_ExpireFullHistory(benchmark::State& state) {
    ScratchFolder scratch;
    HistoryStore store(scratch.history());
    fill(store, 1000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.expire(kNow, 30 * 86400.0));
    }
}
BENCHMARK(BM_ExpireFullHistory)->Unit(benchmark::kMicrosecond);

}  // namespace
