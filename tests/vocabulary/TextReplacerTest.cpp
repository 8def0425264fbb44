/*
 * Checks how dictated text is rewritten and how the vocabulary becomes a hint. A replacer scans
 * the text once: the leftmost match wins, then the longest from that start, and what it wrote is
 * not scanned again. Matches ignore case and cover whole words only. Spoken punctuation goes
 * through the same kind of call, but its marks also take away the spaces around them. The first
 * two tables run as text in, text out, and name the case that failed.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "runtime/Text.h"
#include "vocabulary/TextReplacer.h"

namespace talvo {
namespace {

struct Case {
    const char* what;
    std::string text;
    std::string expected;
};

TEST(TextReplacerTest, WholeWordsAndPhrasesBecomeTheirReplacements) {
    // The phrases overlap: "york city" begins inside "new york city", and the replacements of "a"
    // and "loop" contain the phrases "b" and "app". A second pass over the output would turn "a b"
    // into "c c" instead of "b c".
    const TextReplacer replacer({
        {"talvo", "Talvo"},
        {"marry him", "Maria"},
        {"new york", "NYC"},
        {"new york city", "New York City"},
        {"york city", "YC"},
        {"kubernetes", "Kubernetes"},
        {"a", "b"},
        {"b", "c"},
        {"loop", "loop app"},
        {"app", "application"},
        {"um", ""},
        {"привет", "Здравствуйте"},
        {"école", "École"},
        {"北京", "Beijing"},
        {"ok", "👍"},
        {"🙂", ":)"},
        {"e-mail", "email"},
    });
    const std::vector<Case> cases = {
        {"case of the match ignored, the replacement's kept", "TALVO and Talvo and talvo",
         "Talvo and Talvo and Talvo"},
        {"only whole words", "talvos kubernetesx xtalvo", "talvos kubernetesx xtalvo"},
        {"punctuation next to it", "(talvo), talvo. \"talvo\"!", "(Talvo), Talvo. \"Talvo\"!"},
        {"a phrase across any white space", "I'll marry  him\ttoday", "I'll Maria\ttoday"},
        {"the longest match from the same start", "in new york city now", "in New York City now"},
        {"a shorter one where the longer does not fit", "in new york now", "in NYC now"},
        {"the leftmost of overlapping matches", "new york city", "New York City"},
        {"the leftmost, when the longer starts later", "a new york", "b NYC"},
        {"what one writes is not matched again", "a b", "b c"},
        {"a replacement writing another's phrase", "loop", "loop app"},
        {"an empty replacement removes it, and its space", "um I think um, yes um", "I think, yes"},
        {"Cyrillic, folded", "ПРИВЕТ мир", "Здравствуйте мир"},
        {"accented Latin, folded", "ÉCOLE libre", "École libre"},
        {"a script without spaces, by its words", "我爱北京天安门", "我爱Beijing天安门"},
        {"emoji around and as the phrase", "ok 😀 ok. 🙂", "👍 😀 👍. :)"},
        {"a phrase with a hyphen", "send the E-Mail", "send the email"},
        {"nothing to replace", "", ""},
        {"invalid UTF-8 passes through", "\xff talvo \xc3", "\xff Talvo \xc3"},
        {"a removal before a line break", "hello um\nworld", "hello\nworld"},
        {"a removal after a no-break space", "hello\u00a0um there", "hello\u00a0there"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(replacer.apply(c.text), c.expected) << c.what;
    }
}

TEST(TextReplacerTest, TheFirstOfAPhraseListedTwiceStandsAndEmptyPhrasesAreIgnored) {
    // Phrases are compared trimmed and folded, so " talvo " is the same phrase as "Talvo" and the
    // earlier one stands. A vocabulary file does the opposite and lets the later line stand.
    const TextReplacer replacer({{"  ", "x"}, {"Talvo", "first"}, {" talvo ", "second"}});
    EXPECT_EQ(replacer.apply("talvo, again"), "first, again");
    // Both texts end in a different invalid byte. If each were decoded to the same substitute
    // character, they would wrongly match.
    EXPECT_EQ(TextReplacer(std::vector<Replacement>{{"caf\xe9", "not UTF-8"}}).apply("caf\xff"),
              "caf\xff")
        << "bytes that are not UTF-8 match nothing";
    EXPECT_TRUE(TextReplacer({{"", "x"}, {" \t", "y"}}).empty());
}

TEST(TextReplacerTest, SpokenPunctuationBecomesMarksWithoutTheSpaceBefore) {
    // Each mark takes the space before it, and line breaks take the spaces on both sides: "end
    // full stop new paragraph Next" gives "end.", two line breaks and "Next". In "Hello, comma,
    // world" the spoken comma merges with the written ones into a single comma.
    const std::vector<Case> cases = {
        {"comma and period", "hello comma world period", "hello, world."},
        {"full stop", "done full stop", "done."},
        {"question and exclamation marks", "really question mark wow exclamation mark",
         "really? wow!"},
        {"colon", "note colon buy milk", "note: buy milk"},
        {"new line takes the spaces on both sides", "first new line second", "first\nsecond"},
        {"new paragraph", "end full stop new paragraph Next", "end.\n\nNext"},
        {"as the recogniser may capitalise it", "Hello Comma there Period", "Hello, there."},
        {"only whole words", "periodic commas", "periodic commas"},
        {"beside the recogniser's own marks", "Hello, comma, world period.", "Hello, world."},
        {"after a no-break space", "hello\u00a0comma", "hello,"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(spokenPunctuation().apply(c.text), c.expected) << c.what;
    }
}

TEST(TextReplacerTest, TheHintJoinsTheNewestWordsAndEndsAtAWholeEntry) {
    // Entries are trimmed, the empty one is skipped, "maria" is dropped as a repeat of "Maria",
    // and the line break in "New York" becomes a space.
    EXPECT_EQ(vocabularyHint({"Maria", " Kubernetes ", "", "maria", "New\nYork"}),
              "Maria, Kubernetes, New York");
    std::vector<std::string> many;
    for (int i = 0; i < 300; ++i) {
        many.push_back("Wörter" + std::to_string(i));  // 8 or more bytes each
    }
    const std::string hint = vocabularyHint(many);
    EXPECT_LE(hint.size(), 1000U);
    // Wörter10 to Wörter99 take 11 bytes each with their separator, so a hint of 988 bytes or
    // fewer would have had room for another.
    EXPECT_GT(hint.size(), 1000U - 12) << "as many as fit";
    EXPECT_TRUE(isValidUTF8(hint));
    // The ö takes two bytes, so each of these two entries is 8 bytes; with the separator and the
    // last comma that makes 19.
    EXPECT_EQ(hint.substr(0, 19), "Wörter0, Wörter1,");
    // No entry contains a comma, so the commas plus one give the number of entries, and that
    // number less one is the index of the last.
    const auto entries = std::count(hint.begin(), hint.end(), ',') + 1;
    EXPECT_TRUE(hint.ends_with(", " + many[std::size_t(entries) - 1])) << "the last entry whole";
    EXPECT_EQ(vocabularyHint({std::string(1001, 'x'), "short"}), "")
        << "cut at the first entry that does not fit, never inside one";
}

}  // namespace
}  // namespace talvo
