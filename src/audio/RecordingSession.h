#pragma once

#include <string>
#include <vector>

#include "runtime/Observable.h"

namespace talvo {

// Capture state shown to the controller.
class RecordingState {
  public:
    enum class Kind { idle = 1, recording, error };

    static RecordingState idle() { return RecordingState(Kind::idle); }
    static RecordingState recording() { return RecordingState(Kind::recording); }
    static RecordingState error(std::string message) {
        return RecordingState(Kind::error, std::move(message));
    }

    RecordingState() : RecordingState(Kind::idle) {}

    Kind kind() const { return kind_; }
    bool isRecording() const { return kind_ == Kind::recording; }
    // A message for the user when `error`; empty otherwise.
    const std::string& message() const { return message_; }

    friend bool operator==(const RecordingState&, const RecordingState&) = default;

  private:
    explicit RecordingState(Kind kind, std::string message = {})
        : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

// Records the microphone for one dictation into mono 32-bit float samples at 16 000 Hz. Main
// thread only.
class RecordingSession {
  public:
    static constexpr double kSampleRate = 16000.0;

    virtual ~RecordingSession() = default;

    // The capture source the next `prepare` or `start` opens, by the sound server's name; empty
    // for the default. A microphone already open stays as it is.
    virtual void useSource(std::string source) = 0;
    // Opens the microphone ahead of a `start` that may follow, so that the recording's first
    // sample is not kept waiting for the device; what it hears before `start` is not kept.
    virtual void prepare() = 0;
    // Closes a microphone `prepare` opened when no `start` followed.
    virtual void abandonPrepared() = 0;
    // Returns at once; `state` moves to `recording` (or `error`) shortly after, on the main thread.
    virtual void start() = 0;
    // Ends capture and returns the samples collected since `start`; empty if none was running.
    virtual std::vector<float> stop() = 0;
    // While recording: the samples collected since `start` from `offset` on, to be sent while the
    // user speaks; empty when none is running or nothing new came.
    virtual std::vector<float> samplesFrom(std::size_t offset) = 0;

    virtual const Observable<RecordingState>& state() const = 0;
    // Smoothed level, 0…1, for display.
    virtual const Observable<float>& audioLevel() const = 0;
};

}  // namespace talvo
