/*
 * Turns interleaved device buffers into one channel at the target rate. Each buffer is checked
 * against the format given at creation, averaged down to mono, then either copied as it is or run
 * through libsamplerate. The resampler's state lives as long as the converter, so buffers must be
 * passed in capture order for the output to join up.
 */
#include "audio/SampleConverter.h"

#include <samplerate.h>

#include <cstdint>

namespace talvo {

namespace {

// Averages the channels of each frame into `mono`.
void mixDown(const AudioBuffer& buffer, std::vector<float>& mono) {
    const std::size_t channels = buffer.format.channels;
    mono.resize(buffer.frameCount);
    const float scale = 1.0F / static_cast<float>(channels);
    if (buffer.format.sampleType == SampleType::float32) {
        const auto* samples = static_cast<const float*>(buffer.data);
        for (std::size_t frame = 0; frame < buffer.frameCount; ++frame) {
            float sum = 0;
            for (std::size_t c = 0; c < channels; ++c) {
                sum += samples[frame * channels + c];
            }
            mono[frame] = sum * scale;
        }
        return;
    }
    const auto* samples = static_cast<const std::int16_t*>(buffer.data);
    for (std::size_t frame = 0; frame < buffer.frameCount; ++frame) {
        float sum = 0;
        for (std::size_t c = 0; c < channels; ++c) {
            // Brings integers to the float range: -32768 becomes -1 and 16384 becomes 0.5.
            sum += static_cast<float>(samples[frame * channels + c]) / 32768.0F;
        }
        mono[frame] = sum * scale;
    }
}

}  // namespace

std::unique_ptr<SampleConverter> SampleConverter::make(const AudioFormat& input,
                                                       double targetRate) {
    // Written as a negated comparison so that a NaN rate is refused too. Zero channels would make
    // the scale in `mixDown` infinite.
    if (!(input.sampleRate > 0) || !(targetRate > 0) || input.channels == 0) {
        return nullptr;
    }
    const double ratio = targetRate / input.sampleRate;
    if (src_is_valid_ratio(ratio) == 0) {
        return nullptr;
    }
    int error = 0;
    // One channel is enough, since `mixDown` runs before the resampler.
    SRC_STATE* state = src_new(SRC_SINC_FASTEST, 1, &error);
    if (state == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<SampleConverter>(new SampleConverter(input, ratio, state));
}

SampleConverter::SampleConverter(const AudioFormat& input, double ratio, SRC_STATE_tag* state)
    : input_(input), ratio_(ratio), state_(state) {}

SampleConverter::~SampleConverter() {
    src_delete(state_);
}

bool SampleConverter::convert(const AudioBuffer& buffer, std::vector<float>& output) {
    if (buffer.format != input_ || (buffer.data == nullptr && buffer.frameCount > 0)) {
        return false;
    }
    mixDown(buffer, mono_);
    if (ratio_ == 1.0) {
        // Already at the target rate: a filter would only add latency.
        output.insert(output.end(), mono_.begin(), mono_.end());
        return true;
    }
    // Room for this buffer's share plus what the filter may still hold from earlier ones.
    const std::size_t capacity =
        static_cast<std::size_t>(static_cast<double>(buffer.frameCount) * ratio_) + 1024;
    const std::size_t start = output.size();
    std::size_t produced = 0;
    std::size_t consumed = 0;
    do {
        // Resizing may move the storage, so the output pointer is taken afresh on each pass. For
        // 4096 frames from 48000 to 16000 Hz, each pass has room for 1365 + 1024 = 2389 samples.
        output.resize(start + produced + capacity);
        SRC_DATA data{};
        data.data_in = mono_.data() + consumed;
        data.input_frames = static_cast<long>(mono_.size() - consumed);
        data.data_out = output.data() + start + produced;
        data.output_frames = static_cast<long>(capacity);
        // More buffers may follow, so the filter keeps its tail for the next call instead of
        // flushing it.
        data.end_of_input = 0;
        data.src_ratio = ratio_;
        if (src_process(state_, &data) != 0) {
            // Drops this buffer's partial output and leaves what the caller already had.
            output.resize(start);
            return false;
        }
        consumed += static_cast<std::size_t>(data.input_frames_used);
        produced += static_cast<std::size_t>(data.output_frames_gen);
        // Without progress on either side the loop would never end.
        if (data.input_frames_used == 0 && data.output_frames_gen == 0) {
            break;
        }
    } while (consumed < mono_.size());
    output.resize(start + produced);
    return true;
}

}  // namespace talvo
