#pragma once

#include <string>

namespace talvo {

// A capture source as the sound server lists it: its own name, which stays the same while the
// device is plugged in again, and the description people know it by. Outputs' monitors are not
// sources here.
struct CaptureSource {
    std::string name;
    std::string description;

    friend bool operator==(const CaptureSource&, const CaptureSource&) = default;
};

}  // namespace talvo
