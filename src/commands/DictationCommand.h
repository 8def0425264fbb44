#pragma once

#include <string>

#include "runtime/Uuid.h"

namespace talvo {

// A custom command: a prompt bound to a letter or digit key. Only the first character of
// `letter` counts. Compared field by field; identity is `id`.
struct DictationCommand {
    Uuid id;
    std::string name;
    std::string prompt;
    std::string letter;

    friend bool operator==(const DictationCommand&, const DictationCommand&) = default;
};

}  // namespace talvo
