#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace talvo {

// A phrase and what it becomes. An empty `to` removes the phrase.
struct Replacement {
    // How the text around a replacement is spaced.
    enum class Spacing : std::uint8_t {
        asWritten = 1,
        // Punctuation: the white space before it goes ("hello comma" → "hello,").
        closesUp,
        // A line break: the white space on both sides goes.
        breaksLine,
    };
    std::string from;
    std::string to;
    Spacing spacing = Spacing::asWritten;
};

// Replaces whole words and phrases of a text, matched without regard to case by Unicode's simple
// case folding, at the word boundaries of Unicode's rules (so scripts written without spaces are
// matched by their words too). The leftmost match wins and, of those starting there, the longest;
// what a replacement writes is never matched again, and the replacement's own case is kept. White
// space inside a phrase matches any run of white space. Built once per list: applying it is a
// walk of the text. Thread-compatible: `apply` may run on any thread while nothing rebuilds it.
class TextReplacer {
  public:
    TextReplacer() = default;
    explicit TextReplacer(const std::vector<Replacement>& replacements);

    std::string apply(std::string_view text) const;
    bool empty() const { return targets_.empty(); }

  private:
    static constexpr std::uint32_t kNoTarget = UINT32_MAX;
    // The trie of folded phrases: child nodes by (node, code point).
    std::uint32_t child(std::uint32_t node, char32_t codePoint) const;

    std::unordered_map<std::uint64_t, std::uint32_t> children_;
    // Per node: the replacement ending there, if any.
    std::vector<std::uint32_t> targets_;
    std::vector<Replacement> replacements_;
};

// Spoken punctuation: "comma", "period" and "full stop", "question mark", "exclamation mark",
// "colon", "new line" and "new paragraph" become their marks and line breaks.
const TextReplacer& spokenPunctuation();

// The words to favour as one hint for the recogniser: joined by ", ", newest first, at most
// `maxBytes` of UTF-8, ending at a whole entry; repeats (by case-folded text) and empty ones left
// out.
std::string vocabularyHint(const std::vector<std::string>& wordsNewestFirst,
                           std::size_t maxBytes = 1000);

}  // namespace talvo
