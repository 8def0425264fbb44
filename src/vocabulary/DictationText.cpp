/*
 * Splits the vocabulary into the replacements that finish applies and the words behind the hint,
 * both rebuilt whole on each setVocabulary.
 */
#include "vocabulary/DictationText.h"

namespace talvo {

void DictationText::setVocabulary(const std::vector<VocabularyEntry>& entries) {
    std::vector<Replacement> replacements;
    std::vector<std::string> words;
    for (const VocabularyEntry& entry : entries) {
        if (entry.kind == VocabularyEntry::Kind::word) {
            words.push_back(entry.phrase);
        } else {
            replacements.push_back({entry.phrase, entry.replacement});
        }
    }
    setReplacements(replacements);
    setWords(std::move(words));
}

std::string DictationText::finish(const std::string& text) const {
    if (!spokenPunctuation_) {
        return replacements_.apply(text);
    }
    // Punctuation runs first, so a user's own replacement for "comma" finds only the mark.
    return replacements_.apply(talvo::spokenPunctuation().apply(text));
}

}  // namespace talvo
