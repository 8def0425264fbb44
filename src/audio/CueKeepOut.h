#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace talvo {

// Keeps the start cue out of the recording it announces. The cue plays as the recording begins,
// and the microphone may hear it a little later, after the output's and the room's delay. Its
// samples are known, so its echo is found in the recording's first moments by normalised
// cross-correlation, and exactly that stretch (with a short margin for the room's tail) is made
// silent. Words before and after it stay: the recording is neither started late nor cut, and a
// cue that was not heard (headphones) silences nothing.
class CueKeepOut {
  public:
    // How far into the recording the cue's echo is looked for.
    static constexpr double kSearchSeconds = 0.8;
    // Heard when the correlation reaches this.
    static constexpr double kThreshold = 0.35;
    static constexpr double kMarginSeconds = 0.03;

    // `cue`: its samples at 16 kHz; an empty one finds nothing.
    explicit CueKeepOut(std::vector<float> cue);

    struct Stretch {
        std::size_t begin = 0;
        std::size_t end = 0;

        friend bool operator==(const Stretch&, const Stretch&) = default;
    };

    // The samples of a recording needed to decide: the search window and one cue's length.
    std::size_t samplesNeeded() const;
    // Where the cue was heard in the recording's first samples, if it was.
    std::optional<Stretch> find(std::span<const float> recording) const;
    // Silences `stretch` in `samples`, which begin at `offset` of the recording.
    static void silence(std::span<float> samples, std::size_t offset, const Stretch& stretch);

  private:
    std::vector<float> cue_;
    double cueEnergy_ = 0;
};

}  // namespace talvo
