// How long the microphone takes to deliver once asked, on the sound server with-sound.sh provides,
// while a tone plays into its virtual microphone. The application starts the engine when the chord
// has been held for the hold threshold, so a cold start is the wait from the threshold to the
// first captured sample. The other way is to open the stream when the chord goes down, 150 ms
// before the threshold, and keep only what comes from the threshold on: its delay is what remains
// of the start-up at the threshold, none when buffers were already flowing.
//
// Usage: talvo_microphone_bench [starts of each kind]

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/PulseAudioEngine.h"
#include "runtime/Log.h"

namespace {

using namespace talvo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the hold threshold leaves between the chord going down and the engine starting.
constexpr auto kEarlyOpen = 150ms;
constexpr int kToneRate = 16000;
constexpr int kToneSeconds = 20;

double millis(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// 16-bit mono PCM: a 440 Hz tone at a speaking level.
bool writeTone(const std::filesystem::path& path) {
    const std::uint32_t frames = kToneRate * kToneSeconds;
    const std::uint32_t dataBytes = frames * 2;
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](std::uint32_t value) {
        const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                               static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
        out.write(bytes, 4);
    };
    const auto u16 = [&](std::uint16_t value) {
        const char bytes[2] = {static_cast<char>(value), static_cast<char>(value >> 8)};
        out.write(bytes, 2);
    };
    out.write("RIFF", 4);
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(kToneRate);
    u32(kToneRate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(dataBytes);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double sample = 0.3 * std::sin(2 * std::numbers::pi * 440.0 * i / kToneRate);
        u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(sample * 32767))));
    }
    return static_cast<bool>(out);
}

// Plays a file into the virtual microphone over and over until stopped.
class Feeder {
  public:
    explicit Feeder(std::filesystem::path file)
        : file_(std::move(file)), thread_([this] { run(); }) {}
    ~Feeder() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            if (pid_ > 0) {
                kill(pid_, SIGTERM);
            }
        }
        thread_.join();
    }
    Feeder(const Feeder&) = delete;
    Feeder& operator=(const Feeder&) = delete;

    bool failed() const { return failed_.load(); }

  private:
    void run() {
        std::string device = "--device=micfeed";
        std::string file = file_.string();
        std::string program = "paplay";
        char* argv[] = {program.data(), device.data(), file.data(), nullptr};
        for (;;) {
            pid_t pid = 0;
            {
                // Spawned under the lock, so a stop never misses the player it must end.
                std::lock_guard lock(mutex_);
                if (stopping_) {
                    return;
                }
                if (posix_spawnp(&pid, "paplay", nullptr, nullptr, argv, environ) != 0) {
                    std::fprintf(stderr, "cannot run paplay\n");
                    failed_ = true;
                    return;
                }
                pid_ = pid;
            }
            int status = 0;
            waitpid(pid, &status, 0);
            std::lock_guard lock(mutex_);
            pid_ = 0;
            if (stopping_) {
                return;
            }
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                // No sink to play to: looping would only spin.
                std::fprintf(stderr, "paplay --device=micfeed failed: run under with-sound.sh\n");
                failed_ = true;
                return;
            }
        }
    }

    std::filesystem::path file_;
    std::mutex mutex_;
    pid_t pid_ = 0;
    bool stopping_ = false;
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

// When buffers reached one engine's tap, relative to a threshold (none: all count as before it).
class Arrivals {
  public:
    void setThreshold(Clock::time_point threshold) {
        std::lock_guard lock(mutex_);
        threshold_ = threshold;
    }

    AudioEngine::Tap tap() {
        return [this](const AudioBuffer& buffer) {
            // First, so that the recording's own work does not count.
            const Clock::time_point now = Clock::now();
            float peak = 0;
            const auto* samples = static_cast<const float*>(buffer.data);
            for (std::size_t i = 0; i < buffer.frameCount; ++i) {
                peak = std::max(peak, std::fabs(samples[i]));
            }
            {
                std::lock_guard lock(mutex_);
                peak_ = std::max(peak_, peak);
                if (!first_) {
                    first_ = now;
                }
                if (now < threshold_) {
                    flowingBefore_ = true;
                } else if (!firstFromThreshold_) {
                    firstFromThreshold_ = now;
                }
            }
            changed_.notify_all();
        };
    }

    AudioEngine::Failure failure() {
        return [](const Error& error) {
            std::fprintf(stderr, "capture failed: %s\n", error.description.c_str());
        };
    }

    // Waits for the first buffer at or after the threshold.
    std::optional<Clock::time_point> firstFromThreshold() {
        std::unique_lock lock(mutex_);
        changed_.wait_until(lock, threshold_ + PulseAudioEngine::kStartLimit,
                            [&] { return firstFromThreshold_.has_value(); });
        return firstFromThreshold_;
    }

    // Waits until the tone is heard, for up to `limit`.
    bool hears(float level, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return peak_ >= level; });
    }

    std::optional<Clock::time_point> first() {
        std::lock_guard lock(mutex_);
        return first_;
    }
    bool flowingBefore() {
        std::lock_guard lock(mutex_);
        return flowingBefore_;
    }
    float peak() {
        std::lock_guard lock(mutex_);
        return peak_;
    }

  private:
    Clock::time_point threshold_ = Clock::time_point::max();
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Clock::time_point> first_;
    std::optional<Clock::time_point> firstFromThreshold_;
    bool flowingBefore_ = false;
    float peak_ = 0;
};

struct Summary {
    double median = 0;
    double p90 = 0;
    double max = 0;
};

Summary summarize(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[values.size() * 9 / 10], values.back()};
}

struct Started {
    std::unique_ptr<AudioEngine> engine;
    // Just before `start` was called.
    Clock::time_point calledAt;
};

// Starts an engine as the application does and keeps it running; returns once start has. With
// `early`, the threshold falls that long after the call.
Started startEngine(Arrivals& arrivals, std::optional<Clock::duration> early = std::nullopt) {
    PulseAudioEngineFactory factory;
    std::unique_ptr<AudioEngine> engine = factory.makeEngine({});
    engine->installTap(4096, arrivals.tap(), arrivals.failure());
    const Clock::time_point calledAt = Clock::now();
    if (early) {
        arrivals.setThreshold(calledAt + *early);
    }
    const Expected<Done> started = engine->start();
    if (!started) {
        throw std::runtime_error("the microphone did not start: " + started.error().description);
    }
    return {std::move(engine), calledAt};
}

void discard(std::unique_ptr<AudioEngine> engine) {
    engine->removeTap();
    engine->stop();
}

void print(const char* what, const std::vector<double>& values) {
    const Summary summary = summarize(values);
    std::printf("%s: median %.1f ms, p90 %.1f ms, max %.1f ms\n", what, summary.median, summary.p90,
                summary.max);
}

void measure(int starts, const std::filesystem::path& tone) {
    Feeder feeder(tone);
    // One start that counts for nothing: the first connection loads what later ones reuse, and
    // it shows whether the tone reaches the microphone at all.
    {
        Arrivals warmUp;
        Started started = startEngine(warmUp);
        const bool heard = warmUp.hears(0.05F, 2000ms);
        discard(std::move(started.engine));
        if (feeder.failed() || !heard) {
            throw std::runtime_error("the tone does not reach the microphone (peak " +
                                     std::to_string(warmUp.peak()) + "): run under with-sound.sh");
        }
    }

    std::vector<double> cold;
    std::vector<double> early;
    std::vector<double> earlyNextBuffer;
    std::vector<double> earlyOpen;
    int flowing = 0;
    for (int run = 0; run < starts; ++run) {
        // Alternated, so that whatever else the machine does weighs on both kinds alike.
        {
            Arrivals arrivals;
            Started started = startEngine(arrivals);
            cold.push_back(millis(*arrivals.first() - started.calledAt));
            discard(std::move(started.engine));
        }
        // The null sink's monitor delivers in ticks: an irregular pause keeps the starts from
        // locking onto one phase of them.
        std::this_thread::sleep_for(100ms + std::chrono::milliseconds(run * 7 % 20));
        {
            Arrivals arrivals;
            Started started = startEngine(arrivals, kEarlyOpen);
            const Clock::time_point threshold = started.calledAt + kEarlyOpen;
            earlyOpen.push_back(millis(*arrivals.first() - started.calledAt));
            const std::optional<Clock::time_point> next = arrivals.firstFromThreshold();
            if (!next) {
                throw std::runtime_error("no audio after the threshold");
            }
            // Buffers before the threshold mean the stream was live when the sample at the
            // threshold was taken: nothing of the start-up is left to wait for.
            const bool wasFlowing = arrivals.flowingBefore();
            flowing += wasFlowing ? 1 : 0;
            early.push_back(wasFlowing ? 0.0 : millis(*next - threshold));
            earlyNextBuffer.push_back(millis(*next - threshold));
            discard(std::move(started.engine));
        }
        std::this_thread::sleep_for(100ms + std::chrono::milliseconds(run * 13 % 20));
    }
    if (feeder.failed()) {
        throw std::runtime_error("the tone stopped playing during the runs");
    }

    std::printf("microphone start, %d starts of each kind, a tone playing into the microphone\n",
                starts);
    print("opened at the threshold, threshold -> first buffer", cold);
    print("opened 150 ms early, threshold -> first captured sample", early);
    std::printf("  (already flowing at the threshold in %d of %d starts)\n", flowing, starts);
    print("opened 150 ms early, open -> first buffer", earlyOpen);
    print("opened 150 ms early, threshold -> next buffer delivered", earlyNextBuffer);
}

}  // namespace

int main(int argc, char** argv) {
    const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    // The engine's own lines for every start would drown the results.
    setLogSink(std::make_shared<StderrLogSink>(LogLevel::error));

    std::string pattern =
        (std::filesystem::temp_directory_path() / "talvo-mic-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const std::filesystem::path folder = pattern;
    int status = 0;
    try {
        const std::filesystem::path tone = folder / "tone.wav";
        if (!writeTone(tone)) {
            throw std::runtime_error("cannot write " + tone.string());
        }
        measure(starts, tone);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        status = 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
