#pragma once

#include <vector>

namespace talvo {

// The level meter: a peak of every fourth sample above a noise floor, against a ceiling that
// jumps up at once and decays by 3 % per buffer, smoothed over buffers. Not thread-safe: the
// session guards it with its lock.
class LevelMeter {
  public:
    // One buffer's level: the peak of every fourth sample, less the noise floor.
    static float levelOf(const std::vector<float>& samples);
    // Takes one buffer's level and returns the new smoothed level, 0…1.
    float update(float level);
    void reset();
    float smoothedLevel() const { return smoothedLevel_; }
    float levelCeiling() const { return levelCeiling_; }

  private:
    float smoothedLevel_ = 0;
    float levelCeiling_ = 0.04F;
};

}  // namespace talvo
