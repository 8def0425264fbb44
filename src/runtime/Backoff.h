#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

namespace talvo {

// The delays before trying again after each failure in a row, the last repeating once they run
// out; a success starts them over.
class Backoff {
  public:
    explicit constexpr Backoff(std::span<const double> delays) : delays_(delays) {}

    // The delay for the failure just met.
    double next() { return delays_[std::min(failures_++, delays_.size() - 1)]; }
    void reset() { failures_ = 0; }

  private:
    std::span<const double> delays_;
    std::size_t failures_ = 0;
};

}  // namespace talvo
