#pragma once

#include <cmath>
#include <numbers>
#include <vector>

namespace talvo::testing {

// A start cue like Talvo's own: a 110 ms sweep from 660 to 1320 Hz at 16 kHz, under a sine
// envelope.
inline std::vector<float> cueSweep() {
    std::vector<float> samples(1760);
    double phase = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(samples.size());
        phase += 2 * std::numbers::pi * (660 + 660 * t) / 16000;
        samples[i] = static_cast<float>(0.5 * std::sin(std::numbers::pi * t) * std::sin(phase));
    }
    return samples;
}

}  // namespace talvo::testing
