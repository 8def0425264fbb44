#include "audio/MacDictationSession.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("Recorder");
// Lines from the capture thread, which must never wait on the log's output.
constexpr Logger kCaptureLog("Recorder", LogDelivery::handOff);

constexpr float kLevelPublishThreshold = 0.005F;

}  // namespace

MacDictationSession::MacDictationSession(MainQueue& queue, AudioEngineFactory& engines)
    : queue_(queue), engines_(engines) {
    converted_.reserve(kTapBufferFrames + 1024);
}

MacDictationSession::~MacDictationSession() {
    stopEngine();
    // Engines still opening hold this session in their taps until they are let go of.
    for (std::future<void>& retiring : retiring_) {
        retiring.wait();
    }
}

void MacDictationSession::replenishSpares() {
    for (;;) {
        {
            std::lock_guard lock(lock_);
            capturedSamples_.reserveAhead();
            if (capturedSamples_.spareCount() >= SampleChunks::kSpareChunks) {
                return;
            }
        }
        // Allocated outside the lock, so the capture thread never waits for it.
        SampleChunks::Chunk chunk = SampleChunks::makeChunk();
        std::lock_guard lock(lock_);
        capturedSamples_.addSpare(std::move(chunk));
    }
}

void MacDictationSession::start() {
    SampleChunks stale;
    {
        std::lock_guard lock(lock_);
        stale = capturedSamples_.takeFilled();
    }
    // After the take, so that the list the capture thread fills has its room reserved.
    replenishSpares();
    {
        std::lock_guard lock(lock_);
        recording_ = true;
        droppedBufferLogged_ = false;
        meter_.reset();
    }
    ++recordingNumber_;
    // A microphone opened ahead is delivering, or will once open; one that failed meanwhile is
    // replaced.
    startAwaited_ = true;
    if (!audioEngine_ || engineFailed_.load()) {
        openEngine();
    } else if (!opening_.joinable()) {  // open, not still opening
        startAwaited_ = false;
        publishRecording();
    }
}

void MacDictationSession::publishRecording() {
    postToMain([this, recordingNumber = recordingNumber_.load()] {
        // A capture that already ended on its own keeps its error.
        if (captureEndedIn_ != recordingNumber && !state_.get().isRecording()) {
            state_ = RecordingState::recording();
        }
    });
}

void MacDictationSession::publishStartFailure(const Error& error) {
    kLog.error("audio start failed: %{public}s %{public}ld %{public}s", error.domain, error.code,
               error.description);
    postToMain([this, message = "Audio start failed: " + error.description] {
        const RecordingState failed = RecordingState::error(message);
        if (state_.get() != failed) {
            state_ = failed;
        }
    });
}

void MacDictationSession::prepare() {
    if (audioEngine_) {
        return;
    }
    replenishSpares();
    openEngine();
}

void MacDictationSession::abandonPrepared() {
    bool recording = false;
    {
        std::lock_guard lock(lock_);
        recording = recording_;
    }
    if (!recording) {
        stopEngine();
    }
}

void MacDictationSession::openEngine() {
    stopEngine();
    engineFailed_ = false;
    const std::uint64_t generation = ++engineGeneration_;
    // The chosen microphone, or the default once the chosen one turned out to be gone.
    openedSource_ = std::exchange(defaultNext_, false) ? std::string() : source_;
    audioEngine_ = engines_.makeEngine(openedSource_);
    const AudioFormat input = audioEngine_->inputFormat();
    std::shared_ptr<SampleConverter> converter = SampleConverter::make(input, targetSampleRate_);
    if (!converter) {
        engineOpened(generation, fail("MacDictationSession", 1, "AVAudioConverter unavailable"));
        return;
    }
    // The engine's tap is removed, or the engine let go of and waited for, before this session
    // goes; an engine let go of while still opening may deliver a little longer, unheard.
    audioEngine_->installTap(
        kTapBufferFrames,
        [this, converter, generation](const AudioBuffer& buffer) {
            if (generation == engineGeneration_.load()) {
                handleTapBuffer(buffer, *converter);
            }
        },
        [this, generation](const Error& error) {
            if (generation == engineGeneration_.load()) {
                captureFailed(error);
            }
        });
    if (!engines_.startsTakeTime()) {
        engineOpened(generation, audioEngine_->start());
        return;
    }
    // A device may take its time to open: the main thread serves the HUD meanwhile.
    auto opened = owner_.bind([this, generation](Expected<Done>& started) {
        engineOpened(generation, std::move(started));
    });
    opening_ = std::thread([engine = audioEngine_.get(), opened, &queue = queue_]() mutable {
        Expected<Done> started = engine->start();
        queue.post([opened, started = std::move(started)]() mutable { opened(started); });
    });
}

void MacDictationSession::engineOpened(std::uint64_t generation, Expected<Done> started) {
    if (generation != engineGeneration_.load()) {
        return;  // let go of meanwhile
    }
    if (opening_.joinable()) {
        opening_.join();
    }
    const bool awaited = std::exchange(startAwaited_, false);
    if (started) {
        if (awaited) {
            publishRecording();
        }
        return;
    }
    stopEngine();
    if (started.error().code == kSourceMissingCode && !openedSource_.empty()) {
        // Unplugged before the list of microphones said so: the default stands in.
        kLog.notice("the microphone %{public}s is gone: opening the default", openedSource_);
        defaultNext_ = true;
        startAwaited_ = awaited;
        openEngine();
        return;
    }
    if (awaited) {
        publishStartFailure(started.error());
    } else {
        // The start that may follow tries again and reports it.
        kLog.info("microphone not opened ahead: %{public}s", started.error().description);
    }
}

void MacDictationSession::captureFailed(const Error& error) {
    engineFailed_ = true;
    {
        std::lock_guard lock(lock_);
        if (!recording_) {
            return;
        }
    }
    kCaptureLog.error("audio capture ended: %{public}s", error.description);
    // The recording is over: what it holds is a fragment, so it ends as an error rather than
    // handing back a recording cut short as if it were whole.
    postToMain([this, message = "Audio capture ended: " + error.description,
                recordingNumber = recordingNumber_.load()] {
        {
            std::lock_guard lock(lock_);
            if (!recording_) {
                return;
            }
            recording_ = false;
            SampleChunks discarded = capturedSamples_.takeFilled();
            discarded.recycleInto(capturedSamples_);
        }
        captureEndedIn_ = recordingNumber;
        stopEngine();
        audioLevel_ = 0.0F;
        state_ = RecordingState::error(message);
    });
}

void MacDictationSession::handleTapBuffer(const AudioBuffer& buffer, SampleConverter& converter) {
    {
        // A microphone opened ahead delivers before the recording starts: not kept, not metered.
        std::lock_guard lock(lock_);
        if (!recording_) {
            return;
        }
    }
    converted_.clear();
    if (!converter.convert(buffer, converted_)) {
        bool firstThisRecording = false;
        {
            std::lock_guard lock(lock_);
            firstThisRecording = recording_ && !std::exchange(droppedBufferLogged_, true);
        }
        if (firstThisRecording) {
            kCaptureLog.error("dropping buffers the converter cannot take (%ld frames)",
                              buffer.frameCount);
        }
        return;
    }
    store(converted_);
    updateLevel(converted_);
}

void MacDictationSession::store(const std::vector<float>& samples) {
    std::size_t stored = 0;
    std::unique_lock lock(lock_);
    while (recording_ && stored < samples.size()) {
        stored += capturedSamples_.append(samples.data() + stored, samples.size() - stored);
        if (stored < samples.size()) {
            // The main thread fell behind with spares: allocate here rather than lose audio.
            lock.unlock();
            SampleChunks::Chunk chunk = SampleChunks::makeChunk();
            lock.lock();
            capturedSamples_.addSpare(std::move(chunk));
        }
    }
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
        replenishSpares();
    });
}

std::vector<float> MacDictationSession::samplesFrom(std::size_t offset) {
    std::vector<float> samples;
    // A few buffers' worth at most, copied under the lock as `handleTapBuffer` appends under it.
    std::lock_guard lock(lock_);
    if (recording_) {
        capturedSamples_.copyFrom(offset, samples);
    }
    return samples;
}

std::vector<float> MacDictationSession::stop() {
    startAwaited_ = false;
    SampleChunks taken;
    bool wasRecording = false;
    {
        std::lock_guard lock(lock_);
        wasRecording = recording_;
        recording_ = false;
        taken = capturedSamples_.takeFilled();
        meter_.reset();
    }
    if (!wasRecording) {
        // A microphone opened ahead goes too.
        stopEngine();
        return {};
    }
    // Copied out and recycled away from the lock: the capture thread never waits on it.
    std::vector<float> samples = taken.flatten();
    {
        std::lock_guard lock(lock_);
        taken.recycleInto(capturedSamples_);
    }
    // The chunks not kept as spares are freed here, outside the lock.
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
    ++engineGeneration_;
    if (!audioEngine_) {
        return;
    }
    if (!opening_.joinable()) {
        audioEngine_->removeTap();
        audioEngine_->stop();
        audioEngine_.reset();
        return;
    }
    // Still opening: let go of once its start returns, away from the main thread.
    std::erase_if(retiring_, [](const std::future<void>& retiring) {
        return retiring.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    retiring_.push_back(std::async(std::launch::async, [engine = std::move(audioEngine_),
                                                        opening = std::move(opening_)]() mutable {
        opening.join();
        engine->removeTap();
        engine->stop();
        engine.reset();  // here, not whenever the future goes
    }));
}

}  // namespace talvo
