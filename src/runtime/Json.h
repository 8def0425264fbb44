#pragma once

#include <nlohmann/json.hpp>

namespace talvo {

// The JSON value of usage events and request bodies. Members keep the order in which they were
// added, so events read in the order their fields were filled in.
using Json = nlohmann::ordered_json;

}  // namespace talvo
