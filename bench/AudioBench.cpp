// Speed of the capture path: WAV encoding against a plain copy of the same bytes, and the tap's
// work for one device buffer against that buffer's duration.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "audio/MacDictationSession.h"
#include "audio/WavEncoder.h"
#include "runtime/ManualMainQueue.h"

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

class NoEngines final : public AudioEngineFactory {
  public:
    std::unique_ptr<AudioEngine> makeEngine() override { return nullptr; }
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

}  // namespace
