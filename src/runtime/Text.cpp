/*
 * Checks, trims, shortens, counts and case-folds UTF-8 strings, working on bytes where that is
 * enough and through ICU where Unicode data is needed. The validity check is the gate for the two
 * case functions, which turn the text into UTF-16 before ICU maps it. Trimming scans inward from
 * both ends using the two local helpers, and the one-line form finishes by trimming. Nothing is
 * remembered between calls, and where ICU fails the functions fall back to a plainer answer
 * instead of reporting an error.
 */
#include "runtime/Text.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string>

namespace talvo {

// The lead byte gives the length and the top bits, then each continuation byte adds six more: C3
// 89 starts as 3 and becomes 3 << 6 | 9 = 0xC9, "É". A stray continuation byte such as 80 matches
// no lead pattern and fails. Empty text is valid.
bool isValidUTF8(const std::string& text) {
    std::size_t i = 0;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    while (i < text.size()) {
        const unsigned char c = byte(i);
        std::size_t length = 0;
        std::uint32_t codePoint = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            codePoint = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            codePoint = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            codePoint = c & 0x07;
        } else {
            return false;
        }
        // Must come before the continuation loop, which reads up to `i + length - 1` without
        // checking bounds.
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) {
                return false;
            }
            codePoint = codePoint << 6 | (byte(i + k) & 0x3F);
        }
        // The bit patterns alone let a longer spelling of a short character through: C0 AF decodes
        // to 0x2F, which belongs in one byte.
        const bool overlong = (length == 2 && codePoint < 0x80) ||
                              (length == 3 && codePoint < 0x800) ||
                              (length == 4 && codePoint < 0x10000);
        if (overlong || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string excerpt(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return text;
    }
    // `text[cut]` is the first byte left out, so a continuation byte there means the cut splits a
    // character. With "aé" (61 C3 A9) and a limit of 2, the cut moves from A9 back to C3 and the
    // result is "a…". The mark's own three bytes come on top of `maxBytes`.
    std::size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;  // not inside a character
    }
    return text.substr(0, cut) + "…";
}

namespace {

// The length of the UTF-8 sequence at `at` if it encodes white space or a line break.
std::size_t spaceLengthAt(const std::string& text, std::size_t at) {
    static const char* const kSpaces[] = {
        " ",
        "\t",
        "\n",
        "\r",
        "\v",
        "\f",
        "\xC2\x85",      // next line
        "\xC2\xA0",      // no-break space
        "\xE1\x9A\x80",  // ogham space mark
        "\xE2\x80\xA8",  // line separator
        "\xE2\x80\xA9",  // paragraph separator
        "\xE2\x80\xAF",  // narrow no-break space
        "\xE2\x81\x9F",  // medium mathematical space
        "\xE3\x80\x80",  // ideographic space
    };
    for (const char* space : kSpaces) {
        const std::size_t length = std::char_traits<char>::length(space);
        // `compare` shortens its range at the end of the text, so a sequence cut off there simply
        // doesn't match. `at` must not exceed the size, or it throws.
        if (text.compare(at, length, space) == 0) {
            return length;
        }
    }
    // En quad through hair space: U+2000…U+200A.
    if (text.compare(at, 2, "\xE2\x80") == 0 && at + 2 < text.size() &&
        static_cast<unsigned char>(text[at + 2]) >= 0x80 &&
        static_cast<unsigned char>(text[at + 2]) <= 0x8A) {
        return 3;
    }
    return 0;
}

// The start of the UTF-8 sequence that ends just before `end`.
std::size_t sequenceStartBefore(const std::string& text, std::size_t end) {
    // `end` must be above 0, or the subtraction wraps around; the loop in `trimmed` ensures it.
    std::size_t at = end - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
        --at;
    }
    return at;
}

}  // namespace

std::string trimmed(const std::string& text) {
    std::size_t first = 0;
    while (first < text.size()) {
        const std::size_t length = spaceLengthAt(text, first);
        if (length == 0) {
            break;
        }
        first += length;
    }
    std::size_t last = text.size();
    while (last > first) {
        const std::size_t start = sequenceStartBefore(text, last);
        // The space must fill the whole sequence. In malformed text such as 20 80 the backward
        // step lands on the space, whose length 1 differs from 2, so the stray byte is kept.
        if (spaceLengthAt(text, start) != last - start) {
            break;
        }
        last = start;
    }
    return text.substr(first, last - first);
}

long graphemeCount(const std::string& text) {
    if (text.empty()) {
        return 0;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* utf8 =
        utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    UBreakIterator* characters = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_SUCCESS(status)) {
        ubrk_setUText(characters, utf8, &status);
    }
    long count = 0;
    // Each step moves to the next boundary, so the steps equal the clusters: "e" followed by a
    // combining acute counts once.
    while (U_SUCCESS(status) && ubrk_next(characters) != UBRK_DONE) {
        ++count;
    }
    ubrk_close(characters);
    utext_close(utf8);
    // ICU fails only without memory or data; bytes are then the closest honest count.
    return U_SUCCESS(status) ? count : static_cast<long>(text.size());
}

std::optional<char32_t> firstLowerCaseScalar(const std::string& text) {
    if (text.empty() || !isValidUTF8(text)) {
        return std::nullopt;
    }
    UChar32 first = 0;
    std::int32_t at = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), at,
            static_cast<std::int32_t>(text.size()), first);
    // The full mapping, which may give several scalars (İ → i and a combining dot): the first.
    UChar in[2];
    std::int32_t inLength = 0;
    // Writes one unit, or a surrogate pair above U+FFFF, so two slots suffice. The validity check
    // above guarantees a real scalar here.
    U16_APPEND_UNSAFE(in, inLength, first);
    UChar out[8];
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t outLength = u_strToLower(out, 8, in, inLength, "", &status);
    if (U_FAILURE(status) || outLength <= 0) {
        return static_cast<char32_t>(u_tolower(first));
    }
    UChar32 lower = 0;
    std::int32_t read = 0;
    U16_NEXT(out, read, outLength, lower);
    return static_cast<char32_t>(lower);
}

std::string caseFolded(const std::string& text) {
    if (text.empty() || !isValidUTF8(text)) {
        return text;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t length = 0;
    // Only measures: with no buffer, ICU reports the needed length and sets an overflow error. The
    // status must be reset before the next call, which would otherwise return without converting.
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<std::int32_t>(text.size()),
                  &status);
    std::u16string wide(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar*>(wide.data()), length, nullptr, text.data(),
                  static_cast<std::int32_t>(text.size()), &status);
    // Folding may lengthen the text (ß → ss): room for three times as much.
    std::u16string folded(wide.size() * 3 + 1, u'\0');
    // "Straße" is 6 UTF-16 units, giving a buffer of 19, and folds to the 7 units of "strasse".
    // The status carries over from the conversion above, so the check below covers both calls.
    const std::int32_t foldedLength = u_strFoldCase(
        reinterpret_cast<UChar*>(folded.data()), static_cast<std::int32_t>(folded.size()),
        reinterpret_cast<const UChar*>(wide.data()), length, U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) {
        return text;
    }
    std::int32_t outLength = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &outLength, reinterpret_cast<const UChar*>(folded.data()), foldedLength,
                &status);
    std::string out(static_cast<std::size_t>(outLength), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), outLength, nullptr, reinterpret_cast<const UChar*>(folded.data()),
                foldedLength, &status);
    return U_SUCCESS(status) ? out : text;
}

// A gap is only noted, then written before the next kept character, so breaks at either end add
// nothing: "a\r\nb" gives "a b". Ordinary spaces are kept characters, so "a\n b" gets two spaces.
// Going byte by byte is fine because multi-byte UTF-8 sequences contain no ASCII bytes.
std::string oneLine(const std::string& text) {
    std::string line;
    bool gap = false;
    for (const char c : text) {
        if (c == '\n' || c == '\r' || c == '\t') {
            gap = true;
            continue;
        }
        if (gap && !line.empty()) {
            line += ' ';
        }
        gap = false;
        line += c;
    }
    return trimmed(line);
}

}  // namespace talvo
