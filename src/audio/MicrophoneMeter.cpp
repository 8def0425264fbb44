#include "audio/MicrophoneMeter.h"

#include <cmath>
#include <utility>

#include "audio/RecordingSession.h"
#include "audio/SampleConverter.h"
#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("Microphone");
constexpr std::uint32_t kBufferFrames = 1024;

}  // namespace

MicrophoneMeter::MicrophoneMeter(MainQueue& queue, AudioEngineFactory& engines)
    : queue_(queue), engines_(engines) {}

MicrophoneMeter::~MicrophoneMeter() {
    stop();
}

void MicrophoneMeter::start(const std::string& source) {
    stop();
    const std::uint64_t generation = ++generation_;
    engine_ = engines_.makeEngine(source);
    std::shared_ptr<SampleConverter> converter =
        SampleConverter::make(engine_->inputFormat(), RecordingSession::kSampleRate);
    if (!converter) {
        engine_.reset();
        return;
    }
    meter_.reset();
    engine_->installTap(
        kBufferFrames,
        [this, converter, generation](const AudioBuffer& buffer) {
            converted_.clear();
            if (!converter->convert(buffer, converted_) || converted_.empty()) {
                return;
            }
            const float smoothed = meter_.update(LevelMeter::levelOf(converted_));
            queue_.post(owner_.bind([this, smoothed, generation] {
                if (generation == generation_.load() &&
                    std::fabs(level_.get() - smoothed) > 0.01F) {
                    level_ = smoothed;
                }
            }));
        },
        [](const Error& error) {
            kLog.notice("the meter's microphone stopped: %{public}s", error.description);
        });
    // A microphone may take a while to open: not on the main thread.
    opening_ = std::thread([engine = engine_.get()] {
        const Expected<Done> started = engine->start();
        if (!started) {
            kLog.notice("the meter's microphone did not open: %{public}s",
                        started.error().description);
        }
    });
}

void MicrophoneMeter::stop() {
    ++generation_;
    if (opening_.joinable()) {
        opening_.join();
    }
    if (engine_) {
        engine_->removeTap();
        engine_->stop();
        engine_.reset();
    }
    if (level_.get() != 0.0F) {
        level_ = 0.0F;
    }
}

}  // namespace talvo
