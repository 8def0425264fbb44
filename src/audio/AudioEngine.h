#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "runtime/Error.h"

namespace talvo {

enum class SampleType { float32 = 1, int16 };

// The shape of the samples a device delivers. Buffers are interleaved: frame after frame, one
// sample per channel in each frame.
struct AudioFormat {
    double sampleRate = 0;
    std::uint32_t channels = 0;
    SampleType sampleType = SampleType::float32;

    std::size_t bytesPerSample() const { return sampleType == SampleType::int16 ? 2 : 4; }
    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// One buffer of captured audio in the device's format. Valid only during the tap callback.
struct AudioBuffer {
    AudioFormat format;
    const void* data = nullptr;
    std::size_t frameCount = 0;
};

// An audio engine with a tap on the microphone input. One engine serves one recording.
class AudioEngine {
  public:
    using Tap = std::function<void(const AudioBuffer& buffer)>;
    // Capture ended on its own (the device went away): called once, on the capture thread, and
    // no buffer follows it.
    using Failure = std::function<void(const Error& error)>;

    virtual ~AudioEngine() = default;

    // The input device's format.
    virtual AudioFormat inputFormat() = 0;
    // `tap` is called on the engine's capture thread with buffers of about `bufferFrames` frames
    // in the input format; `failure` if capture stops without being asked to.
    virtual void installTap(std::uint32_t bufferFrames, Tap tap, Failure failure) = 0;
    // After this returns neither the tap nor the failure handler is called again.
    virtual void removeTap() = 0;
    // Prepares and starts capture; the error says why it could not.
    virtual Expected<Done> start() = 0;
    virtual void stop() = 0;
};

// The code of a start that failed because the source an engine was made for is not there (a
// microphone unplugged a moment ago).
inline constexpr long kSourceMissingCode = -3;

class AudioEngineFactory {
  public:
    virtual ~AudioEngineFactory() = default;
    // `source`: the capture source to record from, by its server's name; empty for the default.
    virtual std::unique_ptr<AudioEngine> makeEngine(const std::string& source) = 0;
    // Whether its engines' `start` may wait on a device or a server, and so is called on a thread
    // of its own rather than the main one.
    virtual bool startsTakeTime() { return false; }
};

}  // namespace talvo
