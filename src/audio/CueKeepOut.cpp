/*
 * Locates a known cue in the opening samples of a recording and zeroes it. The constructor sums
 * the cue's energy once; find slides the cue along the recording, scores each lag and returns the
 * best stretch if it reaches the threshold; silence applies that stretch to a block of samples.
 * Stretches count samples from the recording's start.
 */
#include "audio/CueKeepOut.h"

#include <algorithm>
#include <cmath>

#include "audio/RecordingSession.h"

namespace talvo {

namespace {

std::size_t samplesFor(double seconds) {
    return static_cast<std::size_t>(seconds * RecordingSession::kSampleRate);
}

// The dot product of two runs of samples, in eight lanes that the compiler turns into vector
// instructions: it runs once per lag of the search, on the main thread.
double dot(const float* a, const float* b, std::size_t length) {
    constexpr std::size_t kLanes = 8;
    float lanes[kLanes] = {};
    std::size_t i = 0;
    for (; i + kLanes <= length; i += kLanes) {
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            lanes[lane] += a[i + lane] * b[i + lane];
        }
    }
    double sum = 0;
    for (const float lane : lanes) {
        sum += lane;
    }
    // The samples that do not fill eight lanes: a length of 19 leaves three.
    for (; i < length; ++i) {
        sum += static_cast<double>(a[i]) * b[i];
    }
    return sum;
}

}  // namespace

CueKeepOut::CueKeepOut(std::vector<float> cue) : cue_(std::move(cue)) {
    for (const float sample : cue_) {
        cueEnergy_ += static_cast<double>(sample) * sample;
    }
}

std::size_t CueKeepOut::samplesNeeded() const {
    return samplesFor(kSearchSeconds) + cue_.size();
}

std::optional<CueKeepOut::Stretch> CueKeepOut::find(std::span<const float> recording) const {
    const std::size_t length = cue_.size();
    // Also keeps the unsigned subtraction below from wrapping.
    if (length == 0 || cueEnergy_ <= 0 || recording.size() < length) {
        return std::nullopt;
    }
    const std::size_t lastLag = std::min(samplesFor(kSearchSeconds), recording.size() - length);
    // The window's energy slides along with the lag.
    double windowEnergy = 0;
    for (std::size_t i = 0; i < length; ++i) {
        windowEnergy += static_cast<double>(recording[i]) * recording[i];
    }
    double best = 0;
    std::size_t bestLag = 0;
    for (std::size_t lag = 0;; ++lag) {
        if (windowEnergy > 1e-9) {
            // Dividing by both energies makes the score independent of loudness: a cue of {1, 1}
            // heard as {0.5, 0.5} gives 1 / sqrt(2 * 0.5) = 1.
            const double correlation = dot(recording.data() + lag, cue_.data(), length) /
                                       std::sqrt(cueEnergy_ * windowEnergy);
            if (correlation > best) {
                best = correlation;
                bestLag = lag;
            }
        }
        // Leaves before the slide, which at the last lag could read one sample past the recording.
        if (lag == lastLag) {
            break;
        }
        const double leaving = recording[lag];
        const double entering = recording[lag + length];
        // Rounding could take the running sum below zero, hence the floor.
        windowEnergy = std::max(0.0, windowEnergy - leaving * leaving + entering * entering);
    }
    if (best < kThreshold) {
        return std::nullopt;
    }
    const std::size_t margin = samplesFor(kMarginSeconds);
    // With a margin of 480, a cue of 4800 samples found at 1000 gives 520 to 6280. The end may lie
    // past the recording; silence clips it to its block.
    return Stretch{bestLag > margin ? bestLag - margin : 0, bestLag + length + margin};
}

void CueKeepOut::silence(std::span<float> samples, std::size_t offset, const Stretch& stretch) {
    const std::size_t begin = std::max(stretch.begin, offset);
    const std::size_t end = std::min(stretch.end, offset + samples.size());
    for (std::size_t i = begin; i < end; ++i) {
        samples[i - offset] = 0;
    }
}

}  // namespace talvo
