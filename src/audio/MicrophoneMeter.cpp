#include "audio/MicrophoneMeter.h"

#include <cmath>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "audio/LevelMeter.h"
#include "audio/RecordingSession.h"
#include "audio/SampleConverter.h"
#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("Microphone", LogDelivery::handOff);
constexpr std::uint32_t kBufferFrames = 1024;
constexpr float kLevelPublishThreshold = 0.01F;

}  // namespace

// One microphone listened to: shared by the main thread and the thread that opens it, whichever
// is last to need it closing it.
struct MicrophoneMeter::Listening {
    std::unique_ptr<AudioEngine> engine;
    std::mutex mutex;
    bool opened = false;
    bool abandoned = false;
    // The capture thread's own.
    std::unique_ptr<SampleConverter> converter;
    LevelMeter meter;
    std::vector<float> converted;

    void close() {
        engine->removeTap();
        engine->stop();
    }
};

MicrophoneMeter::MicrophoneMeter(MainQueue& queue, AudioEngineFactory& engines)
    : queue_(queue), engines_(engines) {}

MicrophoneMeter::~MicrophoneMeter() {
    stop();
}

void MicrophoneMeter::start(const std::string& source) {
    // The same microphone asked for again (another device came or went) stays open.
    if (running() && source == source_) {
        return;
    }
    stop();
    source_ = source;
    auto listening = std::make_shared<Listening>();
    listening->engine = engines_.makeEngine(source);
    listening->converter =
        SampleConverter::make(listening->engine->inputFormat(), RecordingSession::kSampleRate);
    if (!listening->converter) {
        return;
    }
    // Made here, on the main thread: the tap only posts it, and it does nothing once this is gone.
    std::function<void(float)> publish =
        owner_.bind([this, generation = ++generation_](float smoothed) {
            if (generation == generation_ &&
                std::fabs(level_.get() - smoothed) > kLevelPublishThreshold) {
                level_ = smoothed;
            }
        });
    // The engine, and so its tap, lives inside `listening`.
    Listening* heard = listening.get();
    listening->engine->installTap(
        kBufferFrames,
        [heard, publish, &queue = queue_](const AudioBuffer& buffer) {
            heard->converted.clear();
            if (!heard->converter->convert(buffer, heard->converted) || heard->converted.empty()) {
                return;
            }
            const float smoothed = heard->meter.update(LevelMeter::levelOf(heard->converted));
            queue.post([publish, smoothed] { publish(smoothed); });
        },
        [](const Error& error) {
            kLog.notice("the meter's microphone stopped: %{public}s", error.description);
        });
    listening_ = listening;
    const auto open = [listening] {
        const Expected<Done> started = listening->engine->start();
        if (!started) {
            kLog.notice("the meter's microphone did not open: %{public}s",
                        started.error().description);
        }
        std::lock_guard lock(listening->mutex);
        listening->opened = true;
        if (listening->abandoned) {
            listening->close();
        }
    };
    try {
        std::thread(open).detach();
    } catch (const std::system_error&) {
        listening_.reset();  // no thread to be had: no meter
    }
}

void MicrophoneMeter::stop() {
    ++generation_;
    if (std::shared_ptr<Listening> listening = std::exchange(listening_, nullptr)) {
        std::lock_guard lock(listening->mutex);
        listening->abandoned = true;
        // Still opening: the opening thread closes it once the start returns.
        if (listening->opened) {
            listening->close();
        }
    }
    if (level_.get() != 0.0F) {
        level_ = 0.0F;
    }
}

}  // namespace talvo
