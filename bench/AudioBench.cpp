// Speed of the capture path: WAV encoding against a plain copy of the same bytes, and the tap's
// work for one device buffer against that buffer's duration.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "audio/CueKeepOut.h"
#include "audio/MacDictationSession.h"
#include "audio/WavEncoder.h"
#include "runtime/ManualMainQueue.h"
#include "support/CueSweep.h"

namespace {

using namespace talvo;

std::vector<float> speechLikeSamples(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 220 * i / 16000.0) +
                                        0.1 * std::sin(2 * std::numbers::pi * 3100 * i / 16000.0));
    }
    return samples;
}

constexpr std::size_t kSixtySeconds = 60 * 16000;

void BM_EncodeWAV60s(benchmark::State& state) {
    const std::vector<float> samples = speechLikeSamples(kSixtySeconds);
    for (auto _ : state) {
        auto wav = encodeWAV(samples, 16000);
        benchmark::DoNotOptimize(wav->data());
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * (44 + 2 * kSixtySeconds)));
}
BENCHMARK(BM_EncodeWAV60s)->Unit(benchmark::kMillisecond);

// The yardstick: allocating and copying as many bytes as the WAV file has.
void BM_CopyWAVSizedBytes(benchmark::State& state) {
    const std::vector<std::uint8_t> source(44 + 2 * kSixtySeconds, 7);
    for (auto _ : state) {
        std::vector<std::uint8_t> copy(source.size());
        std::memcpy(copy.data(), source.data(), source.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_CopyWAVSizedBytes)->Unit(benchmark::kMillisecond);

// Finding the start cue's echo in a recording's first moments, once per dictation on the main
// thread: a 110 ms sweep searched for over the whole window, in speech-like sound.
void BM_FindStartCue(benchmark::State& state) {
    const std::vector<float> cue = talvo::testing::cueSweep();
    const CueKeepOut keepOut(cue);
    std::vector<float> recording = speechLikeSamples(keepOut.samplesNeeded());
    for (std::size_t i = 0; i < cue.size(); ++i) {
        recording[6000 + i] += 0.3F * cue[i];
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(keepOut.find(recording));
    }
}
BENCHMARK(BM_FindStartCue)->Unit(benchmark::kMillisecond);

class NoEngines final : public AudioEngineFactory {
  public:
    std::unique_ptr<AudioEngine> makeEngine(const std::string& /*source*/) override {
        return nullptr;
    }
};

// One 4096-frame 48 kHz stereo buffer through conversion, storage and the level meter.
// The "fraction_of_buffer" counter is the work's share of the buffer's 85.3 ms.
void BM_TapBuffer48kStereo(benchmark::State& state) {
    ManualMainQueue queue;
    NoEngines engines;
    MacDictationSession session(queue, engines);
    const AudioFormat format{48000, 2, SampleType::float32};
    auto converter = SampleConverter::make(format, 16000);
    std::vector<float> frames(4096 * 2);
    for (std::size_t i = 0; i < 4096; ++i) {
        frames[2 * i] = frames[2 * i + 1] =
            static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * i / 48000.0));
    }
    const AudioBuffer buffer{format, frames.data(), 4096};
    std::int64_t sinceDrain = 0;
    for (auto _ : state) {
        session.handleTapBuffer(buffer, *converter);
        if (++sinceDrain == 256) {
            state.PauseTiming();
            queue.runUntilIdle();
            sinceDrain = 0;
            state.ResumeTiming();
        }
    }
    // Seconds of audio handled per second of work, inverted: the work's share of the audio.
    state.counters["fraction_of_buffer"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * (4096.0 / 48000.0),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TapBuffer48kStereo)->Unit(benchmark::kMicrosecond);

// An engine that starts and delivers nothing: the benchmark hands the buffers over itself.
class SilentEngine final : public AudioEngine {
  public:
    AudioFormat inputFormat() override { return {48000, 2, SampleType::float32}; }
    void installTap(std::uint32_t, Tap, Failure) override {}
    void removeTap() override {}
    Expected<Done> start() override { return Done{}; }
    void stop() override {}
};

class SilentEngines final : public AudioEngineFactory {
  public:
    std::unique_ptr<AudioEngine> makeEngine(const std::string& /*source*/) override {
        return std::make_unique<SilentEngine>();
    }
};

// A ten-minute recording, buffer by buffer, with the session recording: every buffer is timed
// on its own, the main queue runs between buffers as the main thread would. Counters: the
// median and the worst buffer in microseconds, and the median's share of a buffer's 85.3 ms.
void BM_TenMinuteRecording48kStereo(benchmark::State& state) {
    const AudioFormat format{48000, 2, SampleType::float32};
    std::vector<float> frames(4096 * 2);
    for (std::size_t i = 0; i < 4096; ++i) {
        frames[2 * i] = frames[2 * i + 1] =
            static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * i / 48000.0));
    }
    const AudioBuffer buffer{format, frames.data(), 4096};
    const std::size_t buffers = 10 * 60 * 48000 / 4096;
    std::vector<double> micros;
    for (auto _ : state) {
        ManualMainQueue queue;
        SilentEngines engines;
        MacDictationSession session(queue, engines);
        auto converter = SampleConverter::make(format, 16000);
        session.start();
        queue.runUntilIdle();
        micros.clear();
        micros.reserve(buffers);
        for (std::size_t i = 0; i < buffers; ++i) {
            const auto start = std::chrono::steady_clock::now();
            session.handleTapBuffer(buffer, *converter);
            const auto end = std::chrono::steady_clock::now();
            micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
            queue.runUntilIdle();
        }
        benchmark::DoNotOptimize(session.stop().size());
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p999_us"] = micros[micros.size() * 999 / 1000];
    state.counters["max_us"] = micros.back();
    state.counters["median_share_of_buffer"] = micros[micros.size() / 2] / (4096e6 / 48000.0);
}
BENCHMARK(BM_TenMinuteRecording48kStereo)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
