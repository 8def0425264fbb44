#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/AudioEngine.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
struct pa_time_event;
struct pa_operation;

namespace talvo {

// The sound server's default source (PulseAudio, or PipeWire's Pulse service) as mono float
// samples at 16 000 Hz. A microphone only: when the default source is the monitor of an output
// (the speakers), the first real capture source is taken instead, and with none the start fails
// with `kNoMicrophoneMessage`; the server converts from whatever the device delivers, so the
// session's converter has nothing to do.
//
// Capture runs on libpulse's threaded main loop: its thread is the capture thread, and its lock
// is what the tap, the failure handler and `removeTap` meet under. Buffers are the server's
// fragments of about 20 ms, whatever `bufferFrames` asks for: the session takes any size, and
// short buffers keep the level meter lively. The stream is pinned to the source it opened on:
// when that source goes away the recording fails rather than carry on from whichever source the
// server falls back to, often the monitor of the speakers.
//
// `start`, `stop`, `installTap` and `removeTap` run on the main thread; the tap and the failure
// handler run on the capture thread and must not call back into the engine.
class PulseAudioEngine final : public AudioEngine {
  public:
    // How long `start` waits for the server and the first block of audio.
    static constexpr std::chrono::milliseconds kStartLimit{2000};
    // The error of a start or probe on a server that has no capture device at all.
    static constexpr int kNoMicrophoneCode = -2;
    static constexpr const char* kNoMicrophoneMessage = "No microphone found";
    static constexpr const char* kChosenMissingMessage = "The chosen microphone is not connected";

    // `source`: the server's name of the source to record from; empty for the default.
    explicit PulseAudioEngine(std::string source = {}) : source_(std::move(source)) {}
    ~PulseAudioEngine() override;
    PulseAudioEngine(const PulseAudioEngine&) = delete;
    PulseAudioEngine& operator=(const PulseAudioEngine&) = delete;

    AudioFormat inputFormat() override;
    void installTap(std::uint32_t bufferFrames, Tap tap, Failure failure) override;
    void removeTap() override;
    // Returns once the first block has reached the tap, or with the server's reason, or after
    // `kStartLimit` without audio. Starting a started engine does nothing.
    Expected<Done> start() override;
    // Returns without waiting on the server: only a tap call under way can hold it up. The
    // connection is let go of on a thread of its own.
    void stop() override;

  private:
    friend struct PulseCallbacks;
    friend Expected<Done> probeMicrophone();

    enum class Purpose { capture, probe };

    // Connects and opens the record stream; for capture, also waits for the first block.
    Expected<Done> open(Purpose purpose);
    // The part of `open` that runs under the main loop's lock.
    Expected<Done> openLocked(Purpose purpose);
    // The source to record from: the one asked for, else the default one unless it is an output's
    // monitor. Under the lock.
    Expected<std::string> chooseSourceLocked();
    // Waits for a server query to finish; false when it failed or the start limit passed.
    bool finishLocked(pa_operation* operation);
    // Stops the capture thread, then lets go of the stream, the connection and the loop.
    void close();
    // Unhooks every callback into this engine; under the lock.
    void detachLocked();
    // Stops the loop's thread and frees what `open` made. Touches nothing of an engine.
    static void teardown(pa_threaded_mainloop* mainloop, pa_context* context, pa_stream* stream);
    // These run on the capture thread, under the lock.
    void deliver(const void* data, std::size_t bytes);
    void captureEnded(int code);

    const std::string source_;
    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_time_event* deadline_ = nullptr;

    // Guarded by the main loop's lock while the loop runs.
    Tap tap_;
    Failure failure_;
    bool firstBlock_ = false;
    bool timedOut_ = false;
    bool running_ = false;
    bool failureReported_ = false;
    std::chrono::steady_clock::time_point firstBlockAt_;
};

class PulseAudioEngineFactory final : public AudioEngineFactory {
  public:
    std::unique_ptr<AudioEngine> makeEngine(const std::string& source) override {
        return std::make_unique<PulseAudioEngine>(source);
    }
    bool startsTakeTime() override { return true; }
};

// Whether a capture stream opens on the default source: refused (with the server's reason) when
// no server answers, it turns the client away or it has no source. The stream is opened paused
// and closed at once, so no microphone is switched on. Blocks the caller for at most
// `PulseAudioEngine::kStartLimit`.
Expected<Done> probeMicrophone();

}  // namespace talvo
