#include "runtime/Clock.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace talvo {

namespace {

template <class C>
double secondsSinceEpochOf() {
    using namespace std::chrono;
    return duration<double>(C::now().time_since_epoch()).count();
}

}  // namespace

double SystemWallClock::now() const {
    return secondsSinceEpochOf<std::chrono::system_clock>();
}

double SystemMonotonicClock::now() const {
    return secondsSinceEpochOf<std::chrono::steady_clock>();
}

long durationMs(double earlier, double later) {
    return static_cast<long>((later - earlier) * 1000.0);
}

}  // namespace talvo

namespace talvo {

std::string iso8601UTC(double secondsSinceEpoch) {
    const auto seconds = static_cast<std::time_t>(std::floor(secondsSinceEpoch));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

}  // namespace talvo
