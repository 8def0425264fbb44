#include "vocabulary/DictationText.h"

namespace talvo {

std::string DictationText::finish(const std::string& text) const {
    if (!spokenPunctuation_) {
        return replacements_.apply(text);
    }
    return replacements_.apply(talvo::spokenPunctuation().apply(text));
}

}  // namespace talvo
