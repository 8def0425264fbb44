#pragma once

// A stand-in microphone: it plays a prepared signal, in a device format of its own, from a
// capture thread of its own, as fast as the session takes it or at real time.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include "audio/AudioEngine.h"

namespace talvo::testing {

// Interleaved float frames in −1…1 and the device format they are delivered in.
struct Recording {
    AudioFormat format;
    std::vector<float> interleaved;

    std::size_t frames() const { return interleaved.size() / format.channels; }
};

// A sine tone on every channel.
inline Recording tone(AudioFormat format, double hz, double seconds, float amplitude) {
    Recording r{format, {}};
    const auto frames = static_cast<std::size_t>(format.sampleRate * seconds);
    r.interleaved.reserve(frames * format.channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto v =
            static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz *
                                                    static_cast<double>(i) / format.sampleRate));
        for (std::uint32_t c = 0; c < format.channels; ++c) {
            r.interleaved.push_back(v);
        }
    }
    return r;
}

// Holds engines' starts until it opens, as a device that takes its time would; counts the engines
// let go of. Shared by a factory and its engines, which may outlive the test's reference to them.
struct StartGate {
    std::mutex mutex;
    std::condition_variable opened;
    bool closed = false;
    int enginesGone = 0;

    void close() {
        std::lock_guard lock(mutex);
        closed = true;
    }
    void open() {
        {
            std::lock_guard lock(mutex);
            closed = false;
        }
        opened.notify_all();
    }
    void waitUntilOpen() {
        std::unique_lock lock(mutex);
        opened.wait(lock, [this] { return !closed; });
    }
    int gone() {
        std::lock_guard lock(mutex);
        return enginesGone;
    }
};

class FakeAudioEngine final : public AudioEngine {
  public:
    FakeAudioEngine(Recording recording, std::optional<Error> startError, bool realTime)
        : recording_(std::move(recording)),
          startError_(std::move(startError)),
          realTime_(realTime) {}
    ~FakeAudioEngine() override {
        removeTap();
        stop();
        if (gate_) {
            std::lock_guard lock(gate_->mutex);
            ++gate_->enginesGone;
        }
    }
    void useGate(std::shared_ptr<StartGate> gate) { gate_ = std::move(gate); }

    AudioFormat inputFormat() override { return recording_.format; }
    void installTap(std::uint32_t bufferFrames, Tap tap, Failure failure) override {
        std::lock_guard lock(tapMutex_);
        bufferFrames_ = bufferFrames;
        tap_ = std::move(tap);
        failure_ = std::move(failure);
    }
    void removeTap() override {
        std::lock_guard lock(tapMutex_);
        tap_ = nullptr;
        failure_ = nullptr;
    }
    // The device goes away once every frame has been delivered.
    void loseDeviceAfterPlaying(Error error) { lossAfterPlaying_ = std::move(error); }
    // The microphone hears nothing until `speak`: the recording is what is said after it.
    void holdUntilSpoken() { held_ = true; }
    void speak() {
        {
            std::lock_guard lock(stateMutex_);
            held_ = false;
        }
        played_.notify_all();
    }
    Expected<Done> start() override {
        if (gate_) {
            gate_->waitUntilOpen();
        }
        if (startError_) {
            return Unexpected<Error>{*startError_};
        }
        thread_ = std::thread([this] { play(); });
        return Done{};
    }
    void stop() override {
        {
            std::lock_guard lock(stateMutex_);
            stopRequested_ = true;
        }
        played_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // Blocks until every frame has been handed to the tap (or the engine was stopped).
    void waitUntilPlayed() {
        std::unique_lock lock(stateMutex_);
        played_.wait(lock, [this] { return finished_; });
    }

  private:
    void play() {
        {
            std::unique_lock lock(stateMutex_);
            played_.wait(lock, [this] { return !held_ || stopRequested_; });
        }
        const AudioFormat& format = recording_.format;
        const std::size_t total = recording_.frames();
        std::vector<std::int16_t> pcm;
        const auto started = std::chrono::steady_clock::now();
        for (std::size_t frame = 0; frame < total;) {
            {
                std::lock_guard lock(stateMutex_);
                if (stopRequested_) {
                    break;
                }
            }
            const std::size_t count = std::min<std::size_t>(bufferFrames_, total - frame);
            const float* source = recording_.interleaved.data() + frame * format.channels;
            AudioBuffer buffer{format, source, count};
            if (format.sampleType == SampleType::int16) {
                pcm.resize(count * format.channels);
                std::transform(source, source + pcm.size(), pcm.begin(), [](float v) {
                    return static_cast<std::int16_t>(std::clamp(v, -1.0F, 1.0F) * 32767.0F);
                });
                buffer.data = pcm.data();
            }
            {
                std::lock_guard lock(tapMutex_);
                if (tap_) {
                    tap_(buffer);
                }
            }
            frame += count;
            if (realTime_) {
                std::this_thread::sleep_until(
                    started +
                    std::chrono::duration<double>(static_cast<double>(frame) / format.sampleRate));
            }
        }
        if (lossAfterPlaying_) {
            std::lock_guard lock(tapMutex_);
            if (failure_) {
                failure_(*lossAfterPlaying_);
            }
        }
        std::lock_guard lock(stateMutex_);
        finished_ = true;
        played_.notify_all();
    }

    Recording recording_;
    std::optional<Error> startError_;
    bool realTime_;
    std::mutex tapMutex_;
    Tap tap_;
    Failure failure_;
    std::optional<Error> lossAfterPlaying_;
    std::uint32_t bufferFrames_ = 4096;
    std::thread thread_;
    std::mutex stateMutex_;
    std::condition_variable played_;
    bool stopRequested_ = false;
    bool held_ = false;
    bool finished_ = false;
    std::shared_ptr<StartGate> gate_;
};

class FakeAudioEngineFactory final : public AudioEngineFactory {
  public:
    Recording recording;
    std::optional<Error> startError;
    std::optional<Error> lossAfterPlaying;
    // Each engine waits for `speak` before it delivers.
    bool holdUntilSpoken = false;
    bool realTime = false;
    // Started on a thread of their own, as a real microphone is, through `gate`.
    bool startsOffThread = false;
    std::shared_ptr<StartGate> gate = std::make_shared<StartGate>();
    FakeAudioEngine* last = nullptr;
    int made = 0;
    // The source each engine was made for, in order; an engine made for one of `missing` fails
    // its start as a source unplugged a moment ago does.
    std::vector<std::string> sources;
    std::vector<std::string> missing;

    bool startsTakeTime() override { return startsOffThread; }

    std::unique_ptr<AudioEngine> makeEngine(const std::string& source) override {
        ++made;
        sources.push_back(source);
        std::optional<Error> error = startError;
        if (std::find(missing.begin(), missing.end(), source) != missing.end()) {
            error = Error{"Microphone", kSourceMissingCode, "The chosen microphone is not there"};
        }
        auto engine = std::make_unique<FakeAudioEngine>(recording, error, realTime);
        if (lossAfterPlaying) {
            engine->loseDeviceAfterPlaying(*lossAfterPlaying);
        }
        if (holdUntilSpoken) {
            engine->holdUntilSpoken();
        }
        engine->useGate(gate);
        last = engine.get();
        return engine;
    }
};

}  // namespace talvo::testing
