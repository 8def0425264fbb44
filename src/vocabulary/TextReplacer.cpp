#include "vocabulary/TextReplacer.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <set>

#include "runtime/Text.h"

namespace talvo {
namespace {

// What stands for a run of white space in a folded phrase.
constexpr char32_t kSpace = U' ';
// What an invalid byte folds to: no phrase holds it.
constexpr char32_t kInvalid = 0xFFFFFFFF;

struct Scalar {
    char32_t folded = kInvalid;
    std::size_t next = 0;  // the byte after it (after the whole run, for white space)
};

// The code point at `at`, folded; a run of white space is one space.
Scalar scalarAt(std::string_view text, std::size_t at) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    auto offset = static_cast<std::int32_t>(at);
    UChar32 codePoint = 0;
    U8_NEXT(bytes, offset, length, codePoint);
    if (codePoint < 0) {
        return {kInvalid, std::size_t(offset)};
    }
    if (!u_isUWhiteSpace(codePoint)) {
        return {static_cast<char32_t>(u_foldCase(codePoint, U_FOLD_CASE_DEFAULT)),
                std::size_t(offset)};
    }
    while (offset < length) {
        std::int32_t after = offset;
        U8_NEXT(bytes, after, length, codePoint);
        if (codePoint < 0 || !u_isUWhiteSpace(codePoint)) {
            break;
        }
        offset = after;
    }
    return {kSpace, std::size_t(offset)};
}

// The folded code points of a phrase, its white space trimmed and each run of it one space.
std::u32string foldedPhrase(std::string_view phrase) {
    std::u32string folded;
    for (std::size_t at = 0; at < phrase.size();) {
        const Scalar scalar = scalarAt(phrase, at);
        if (scalar.folded != kSpace || !folded.empty()) {
            folded.push_back(scalar.folded);
        }
        at = scalar.next;
    }
    if (!folded.empty() && folded.back() == kSpace) {
        folded.pop_back();
    }
    return folded;
}

// Where Unicode's word rules allow a word to start or end, as flags by byte; none when ICU
// cannot say (it fails only without memory or data).
std::vector<bool> wordBoundaries(std::string_view text) {
    std::vector<bool> boundaries(text.size() + 1, false);
    UErrorCode status = U_ZERO_ERROR;
    UText* utf8 =
        utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    UBreakIterator* words = ubrk_open(UBRK_WORD, "", nullptr, 0, &status);
    if (U_SUCCESS(status)) {
        ubrk_setUText(words, utf8, &status);
    }
    if (U_SUCCESS(status)) {
        for (std::int32_t at = ubrk_first(words); at != UBRK_DONE; at = ubrk_next(words)) {
            boundaries[std::size_t(at)] = true;
        }
    }
    ubrk_close(words);
    utext_close(utf8);
    return U_SUCCESS(status) ? boundaries : std::vector<bool>{};
}

// White space within a line (a space, a tab, a no-break space), not a line break.
bool isSpaceWithinALine(UChar32 codePoint) {
    return codePoint >= 0 && u_isUWhiteSpace(codePoint) &&
           u_charType(codePoint) != U_LINE_SEPARATOR &&
           u_charType(codePoint) != U_PARAGRAPH_SEPARATOR &&
           (codePoint < 0x0A || codePoint > 0x0D) && codePoint != 0x85;
}

// Where the white space within a line that ends `out` begins.
std::size_t trailingSpaceStart(const std::string& out) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(out.data());
    auto end = static_cast<std::int32_t>(out.size());
    while (end > 0) {
        std::int32_t start = end;
        UChar32 codePoint = 0;
        U8_PREV(bytes, 0, start, codePoint);
        if (!isSpaceWithinALine(codePoint)) {
            break;
        }
        end = start;
    }
    return std::size_t(end);
}

bool endsWithSpace(const std::string& out) {
    return trailingSpaceStart(out) < out.size();
}

void trimTrailingSpace(std::string& out) {
    out.resize(trailingSpaceStart(out));
}

std::size_t skipSpace(std::string_view text, std::size_t at) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    while (at < text.size()) {
        auto next = static_cast<std::int32_t>(at);
        UChar32 codePoint = 0;
        U8_NEXT(bytes, next, length, codePoint);
        if (!isSpaceWithinALine(codePoint)) {
            break;
        }
        at = std::size_t(next);
    }
    return at;
}

bool closesASentencePart(char c) {
    return c == ',' || c == '.' || c == ';' || c == ':' || c == '!' || c == '?';
}

}  // namespace

TextReplacer::TextReplacer(const std::vector<Replacement>& replacements) {
    targets_.push_back(kNoTarget);
    for (const Replacement& replacement : replacements) {
        const std::u32string phrase = foldedPhrase(replacement.from);
        // Bytes that are not UTF-8 would match any such bytes in a text: such a phrase is none.
        if (phrase.empty() || phrase.find(kInvalid) != std::u32string::npos) {
            continue;
        }
        std::uint32_t node = 0;
        for (const char32_t codePoint : phrase) {
            const std::uint64_t key = std::uint64_t(node) << 32 | codePoint;
            const auto [found, added] =
                children_.try_emplace(key, static_cast<std::uint32_t>(targets_.size()));
            if (added) {
                targets_.push_back(kNoTarget);
            }
            node = found->second;
        }
        // A phrase listed twice: the first one stands.
        if (targets_[node] == kNoTarget) {
            targets_[node] = static_cast<std::uint32_t>(replacements_.size());
            replacements_.push_back(replacement);
        }
    }
    if (replacements_.empty()) {
        *this = TextReplacer();
    }
}

std::uint32_t TextReplacer::child(std::uint32_t node, char32_t codePoint) const {
    const auto found = children_.find(std::uint64_t(node) << 32 | codePoint);
    return found == children_.end() ? kNoTarget : found->second;
}

std::string TextReplacer::apply(std::string_view text) const {
    if (replacements_.empty() || text.empty()) {
        return std::string(text);
    }
    const std::vector<bool> boundaries = wordBoundaries(text);
    if (boundaries.empty()) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::uint32_t best = kNoTarget;
        std::size_t bestEnd = at;
        if (boundaries[at]) {
            std::uint32_t node = 0;
            for (std::size_t walk = at; walk < text.size();) {
                const Scalar scalar = scalarAt(text, walk);
                node = child(node, scalar.folded);
                if (node == kNoTarget) {
                    break;
                }
                walk = scalar.next;
                if (targets_[node] != kNoTarget && boundaries[walk]) {
                    best = targets_[node];
                    bestEnd = walk;
                }
            }
        }
        if (best == kNoTarget) {
            at = scalarAt(text, at).next;
            // White space was taken as a run: no word starts inside it, so nothing is missed.
            continue;
        }
        out.append(text.substr(copied, at - copied));
        const Replacement& replacement = replacements_[best];
        std::size_t resume = bestEnd;
        switch (replacement.spacing) {
            case Replacement::Spacing::asWritten:
                out += replacement.to;
                if (replacement.to.empty()) {
                    // Removed: no doubled space where it was, nor a space before a comma after it.
                    if (out.empty() || endsWithSpace(out)) {
                        resume = skipSpace(text, resume);
                    }
                    if (resume == text.size() || closesASentencePart(text[resume]) ||
                        text[resume] == '\n' || text[resume] == '\r') {
                        trimTrailingSpace(out);
                    }
                }
                break;
            case Replacement::Spacing::closesUp:
                // The recogniser may have written a mark of its own beside the spoken one
                // ("Hello, comma, world"): the spoken one stands alone.
                trimTrailingSpace(out);
                if (!out.empty() && closesASentencePart(out.back())) {
                    out.pop_back();
                }
                out += replacement.to;
                if (resume < text.size() && closesASentencePart(text[resume])) {
                    ++resume;
                }
                break;
            case Replacement::Spacing::breaksLine:
                trimTrailingSpace(out);
                out += replacement.to;
                resume = skipSpace(text, resume);
                break;
        }
        at = copied = resume;
    }
    out.append(text.substr(copied));
    return out;
}

const TextReplacer& spokenPunctuation() {
    using Spacing = Replacement::Spacing;
    static const TextReplacer replacer({
        {"comma", ",", Spacing::closesUp},
        {"period", ".", Spacing::closesUp},
        {"full stop", ".", Spacing::closesUp},
        {"question mark", "?", Spacing::closesUp},
        {"exclamation mark", "!", Spacing::closesUp},
        {"colon", ":", Spacing::closesUp},
        {"new line", "\n", Spacing::breaksLine},
        {"new paragraph", "\n\n", Spacing::breaksLine},
    });
    return replacer;
}

std::string vocabularyHint(const std::vector<std::string>& wordsNewestFirst, std::size_t maxBytes) {
    static constexpr std::string_view kSeparator = ", ";
    std::string hint;
    std::set<std::string> seen;
    for (const std::string& word : wordsNewestFirst) {
        const std::string entry = oneLine(trimmed(word));
        if (entry.empty() || !seen.insert(caseFolded(entry)).second) {
            continue;
        }
        const std::size_t added = (hint.empty() ? 0 : kSeparator.size()) + entry.size();
        if (hint.size() + added > maxBytes) {
            break;
        }
        if (!hint.empty()) {
            hint += kSeparator;
        }
        hint += entry;
    }
    return hint;
}

}  // namespace talvo
