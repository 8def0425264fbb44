#pragma once

#include <memory>
#include <vector>

#include "audio/AudioEngine.h"

struct SRC_STATE_tag;

namespace talvo {

// Streams device buffers into mono 32-bit float samples at the target rate: every channel is
// mixed down, then libsamplerate resamples. Filter state carries over from buffer to buffer, so
// one converter serves one recording. Not thread-safe; used on the capture thread only.
class SampleConverter {
  public:
    // None when no converter can be made for this pair of formats.
    static std::unique_ptr<SampleConverter> make(const AudioFormat& input, double targetRate);
    ~SampleConverter();
    SampleConverter(const SampleConverter&) = delete;
    SampleConverter& operator=(const SampleConverter&) = delete;

    // Appends the converted samples of `buffer` to `output`; false when the buffer is not in
    // the input format or the conversion fails.
    bool convert(const AudioBuffer& buffer, std::vector<float>& output);

  private:
    SampleConverter(const AudioFormat& input, double ratio, SRC_STATE_tag* state);

    AudioFormat input_;
    double ratio_;
    SRC_STATE_tag* state_;
    std::vector<float> mono_;
};

}  // namespace talvo
