/*
 * Keeps one process-wide set of words, which holds the Mac defaults until another set replaces it.
 */
#include "runtime/PlatformWords.h"

#include <utility>

namespace talvo {

namespace {

PlatformWords& current() {
    static PlatformWords words;
    return words;
}

}  // namespace

const PlatformWords& platformWords() {
    return current();
}

void setPlatformWords(PlatformWords words) {
    current() = std::move(words);
}

}  // namespace talvo
