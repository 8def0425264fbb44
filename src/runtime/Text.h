#pragma once

#include <cstddef>
#include <optional>
#include <string>

// Text as Talvo handles it: UTF-8 from the user, the recogniser and servers.
namespace talvo {

// Whether `text` is valid UTF-8.
bool isValidUTF8(const std::string& text);

// At most `maxBytes` of `text` for logs and events, cut at a character boundary and marked
// with "…" when cut: error bodies are the server's to size, a log line or event is not.
std::string excerpt(const std::string& text, std::size_t maxBytes = 200);

// `text` without leading and trailing white space and line breaks (Unicode's, not only ASCII's).
std::string trimmed(const std::string& text);

// User-perceived characters (Unicode grapheme clusters) of UTF-8 text.
long graphemeCount(const std::string& text);

// `text` case-folded by Unicode's rules, for matching without regard to case ("Straße" and
// "STRASSE" fold alike); invalid UTF-8 comes back as it was.
std::string caseFolded(const std::string& text);

// `text` on one line: each run of line breaks and tabs becomes one space, and the ends are trimmed.
std::string oneLine(const std::string& text);

// The first Unicode scalar of `text` in lower case ("K" and the Kelvin sign → "k", "É" → "é");
// none for empty or invalid UTF-8.
std::optional<char32_t> firstLowerCaseScalar(const std::string& text);

}  // namespace talvo
