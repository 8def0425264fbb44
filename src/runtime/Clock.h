#pragma once

#include <string>

namespace talvo {

// A source of absolute time in seconds. The wall clock stamps hotkey events and every measured
// interval; the monotonic clock paces sleeps and timers.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual double now() const = 0;
};

// Seconds since the Unix epoch, with sub-millisecond resolution.
class SystemWallClock final : public Clock {
  public:
    double now() const override;
};

// Seconds on a clock that never jumps; its origin is arbitrary.
class SystemMonotonicClock final : public Clock {
  public:
    double now() const override;
};

// Integer milliseconds from `earlier` to `later`, truncated toward zero.
long durationMs(double earlier, double later);

// ISO 8601 date-time in UTC with seconds precision and a "Z" suffix, e.g. "2026-12-12T21:50:00Z".
std::string iso8601UTC(double secondsSinceEpoch);

}  // namespace talvo
