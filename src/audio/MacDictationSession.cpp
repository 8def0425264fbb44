#include "audio/MacDictationSession.h"

#include <algorithm>
#include <cmath>

#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("Recorder");

constexpr float kNoiseFloor = 0.012F;
constexpr float kMinimumCeiling = 0.04F;
constexpr float kCeilingDecay = 0.97F;
constexpr float kLevelPublishThreshold = 0.005F;

}  // namespace

float LevelMeter::levelOf(const std::vector<float>& samples) {
    float peak = 0;
    for (std::size_t i = 0; i < samples.size(); i += 4) {
        peak = std::max(peak, std::fabs(samples[i]));
    }
    return std::max(peak - kNoiseFloor, 0.0F);
}

float LevelMeter::update(float level) {
    if (levelCeiling_ < level) {
        levelCeiling_ = level;
    } else {
        levelCeiling_ = std::max(kCeilingDecay * levelCeiling_, kMinimumCeiling);
    }
    smoothedLevel_ = std::min(level / levelCeiling_, 1.0F) * 0.75F + smoothedLevel_ * 0.25F;
    return smoothedLevel_;
}

void LevelMeter::reset() {
    smoothedLevel_ = 0;
    levelCeiling_ = kMinimumCeiling;
}

MacDictationSession::MacDictationSession(MainQueue& queue, AudioEngineFactory& engines)
    : queue_(queue), engines_(engines) {}

MacDictationSession::~MacDictationSession() {
    stopEngine();
}

void MacDictationSession::start() {
    {
        std::lock_guard lock(lock_);
        capturedSamples_.clear();
        recording_ = true;
        meter_.reset();
    }
    Expected<Done> started = startEngine();
    if (!started) {
        const Error& error = started.error();
        kLog.error("audio start failed: %{public}s %{public}ld %{public}s", error.domain,
                   error.code, error.description);
        postToMain([this, message = "Audio start failed: " + error.description] {
            const RecordingState failed = RecordingState::error(message);
            if (state_.get() != failed) {
                state_ = failed;
            }
        });
        return;
    }
    postToMain([this] {
        if (!state_.get().isRecording()) {
            state_ = RecordingState::recording();
        }
    });
}

Expected<Done> MacDictationSession::startEngine() {
    stopEngine();
    audioEngine_ = engines_.makeEngine();
    const AudioFormat input = audioEngine_->inputFormat();
    std::shared_ptr<SampleConverter> converter = SampleConverter::make(input, targetSampleRate_);
    if (!converter) {
        return fail("MacDictationSession", 1, "AVAudioConverter unavailable");
    }
    // The engine's tap is removed before this session goes (`stopEngine`), so the capture
    // thread never sees it gone.
    audioEngine_->installTap(kTapBufferFrames, [this, converter](const AudioBuffer& buffer) {
        handleTapBuffer(buffer, *converter);
    });
    return audioEngine_->start();
}

void MacDictationSession::handleTapBuffer(const AudioBuffer& buffer, SampleConverter& converter) {
    std::vector<float> converted;
    if (!converter.convert(buffer, converted)) {
        return;
    }
    {
        std::lock_guard lock(lock_);
        if (recording_) {
            capturedSamples_.insert(capturedSamples_.end(), converted.begin(), converted.end());
        }
    }
    updateLevel(converted);
}

void MacDictationSession::updateLevel(const std::vector<float>& samples) {
    if (samples.empty()) {
        return;
    }
    const float level = LevelMeter::levelOf(samples);
    float smoothed = 0;
    {
        std::lock_guard lock(lock_);
        smoothed = meter_.update(level);
    }
    postToMain([this, smoothed] {
        if (std::fabs(audioLevel_.get() - smoothed) > kLevelPublishThreshold) {
            audioLevel_ = smoothed;
        }
    });
}

std::vector<float> MacDictationSession::stop() {
    std::vector<float> samples;
    bool wasRecording = false;
    {
        std::lock_guard lock(lock_);
        wasRecording = recording_;
        recording_ = false;
        samples.swap(capturedSamples_);
        meter_.reset();
    }
    if (!wasRecording) {
        return {};
    }
    stopEngine();
    postToMain([this] { audioLevel_ = 0.0F; });
    postToMain([this] {
        if (state_.get() != RecordingState::idle()) {
            state_ = RecordingState::idle();
        }
    });
    return samples;
}

void MacDictationSession::stopEngine() {
    if (audioEngine_) {
        audioEngine_->removeTap();
        audioEngine_->stop();
        audioEngine_.reset();
    }
}

}  // namespace talvo
