#pragma once

#include <string>
#include <vector>

#include "vocabulary/TextReplacer.h"
#include "vocabulary/VocabularyTable.h"

namespace talvo {

// What the user's choices do to a dictation's final text before it is pasted, in every route:
// spoken punctuation first (when on), then the user's replacements. Main thread only.
class DictationText {
  public:
    // Kept in the preferences as a Boolean; off unless the user turns it on.
    static constexpr const char* kSpokenPunctuationPreference = "vocabulary.spokenPunctuation";

    void setSpokenPunctuation(bool on) { spokenPunctuation_ = on; }
    bool spokenPunctuation() const { return spokenPunctuation_; }
    // Built here, when the list changes, so a dictation only walks its text.
    void setReplacements(const std::vector<Replacement>& replacements) {
        replacements_ = TextReplacer(replacements);
    }

    // The user's vocabulary, the most recently edited first: its replacements (of a phrase
    // listed twice, the newer stands) and its words to favour.
    void setVocabulary(const std::vector<VocabularyEntry>& entries);
    // The words to favour, the most recently edited first.
    void setWords(std::vector<std::string> newestFirst) { hint_ = vocabularyHint(newestFirst); }
    // Them as one hint for the recogniser; empty when there are none.
    const std::string& hint() const { return hint_; }

    std::string finish(const std::string& text) const;

  private:
    bool spokenPunctuation_ = false;
    TextReplacer replacements_;
    std::string hint_;
};

}  // namespace talvo
