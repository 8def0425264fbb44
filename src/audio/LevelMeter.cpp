/*
 * Scales each buffer's peak by a ceiling that follows recent loudness, so that quiet and loud
 * input both move the meter.
 */
#include "audio/LevelMeter.h"

#include <algorithm>
#include <cmath>

namespace talvo {

namespace {

constexpr float kNoiseFloor = 0.012F;
constexpr float kMinimumCeiling = 0.04F;
constexpr float kCeilingDecay = 0.97F;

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
    // The ceiling never falls below 0.04, so this cannot divide by zero. From rest, 0.02 gives
    // 0.5, smoothed to 0.375.
    smoothedLevel_ = std::min(level / levelCeiling_, 1.0F) * 0.75F + smoothedLevel_ * 0.25F;
    return smoothedLevel_;
}

void LevelMeter::reset() {
    smoothedLevel_ = 0;
    levelCeiling_ = kMinimumCeiling;
}

}  // namespace talvo
