/*
 * Turns vocabulary entries into the rows, editor texts and file lines the user sees, and reads the
 * editor's fields and imported files back into entries. An entry holds its replacement with real
 * line breaks and backslashes, while rows, fields and files hold it escaped, so the text is
 * converted whenever it crosses between them. Import recognises an entry by its kind and folded
 * phrase, which is how ids carry over from the existing list. Nothing here keeps state: callers
 * pass entries in and store what comes back.
 */
#include "ui/VocabularyModel.h"

#include <map>

#include "runtime/Text.h"

namespace talvo {

namespace {

constexpr std::string_view kArrow = "=>";

// A comma goes before a digit when the digits left, itself included, are a multiple of three:
// 12345 has three left at index 2, giving "12,345". The test for i > 0 keeps 123456 from starting
// with one.
std::string withThousands(std::size_t number) {
    const std::string digits = std::to_string(number);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            grouped += ',';
        }
        grouped += digits[i];
    }
    return grouped;
}

// The identity of an entry on import. The prefix keeps a word and a replacement of the same phrase
// apart, and folding makes "Maria" and "maria" one.
std::string key(VocabularyEntry::Kind kind, const std::string& phrase) {
    // Appended, not "w:" + …: GCC 12's optimiser warns wrongly of the latter.
    std::string key = kind == VocabularyEntry::Kind::word ? "w:" : "r:";
    key += caseFolded(oneLine(phrase));
    return key;
}

}  // namespace

std::vector<VocabularyRow> vocabularyRows(const std::vector<VocabularyEntry>& entries,
                                          VocabularyEntry::Kind kind) {
    std::vector<VocabularyRow> rows;
    for (const VocabularyEntry& entry : entries) {
        if (entry.kind != kind) {
            continue;
        }
        const std::string text = kind == VocabularyEntry::Kind::word
                                     ? entry.phrase
                                     : entry.phrase + " → " + escapedReplacement(entry.replacement);
        rows.push_back({entry.id, text, std::string(VocabularyTabModel::kEdit) + " " + entry.phrase,
                        std::string(VocabularyTabModel::kDelete) + " " + entry.phrase});
    }
    return rows;
}

std::string escapedReplacement(const std::string& text) {
    std::string written;
    for (const char c : text) {
        // Backslashes are doubled so that one followed by an n is not read back as a line break:
        // C:\new is written C:\\new.
        if (c == '\\') {
            written += "\\\\";
        } else if (c == '\n') {
            written += "\\n";
        } else {
            written += c;
        }
    }
    return written;
}

std::string unescapedReplacement(const std::string& written) {
    std::string text;
    for (std::size_t at = 0; at < written.size(); ++at) {
        // Pairs are taken from left to right, so \\n gives a backslash and an n. A backslash
        // before any other character, or at the very end, stays as written.
        if (written[at] == '\\' && at + 1 < written.size() &&
            (written[at + 1] == 'n' || written[at + 1] == '\\')) {
            text += written[at + 1] == 'n' ? '\n' : '\\';
            ++at;
        } else {
            text += written[at];
        }
    }
    return text;
}

std::string VocabularyEditor::title() const {
    using M = VocabularyTabModel;
    if (kind == VocabularyEntry::Kind::word) {
        return std::string(editing ? M::kEditWordTitle : M::kAddWordTitle);
    }
    return std::string(editing ? M::kEditReplacementTitle : M::kAddReplacementTitle);
}

std::string VocabularyEditor::phraseLabel() const {
    return std::string(kind == VocabularyEntry::Kind::word ? VocabularyTabModel::kPhraseLabel
                                                           : VocabularyTabModel::kFromLabel);
}

bool VocabularyEditor::canSave() const {
    // What a vocabulary file could not read back is not taken here either.
    const std::string written = trimmed(phrase);
    // A leading # would make the line a comment, and an arrow in either field would split it
    // wrongly or be refused. An empty replacement passes: it removes the phrase.
    return !written.empty() && written.front() != '#' &&
           written.find(kArrow) == std::string::npos &&
           replacement.find(kArrow) == std::string::npos && isValidUTF8(phrase) &&
           isValidUTF8(replacement);
}

// With no `editing` id each call draws a new one, so calling twice for one save makes two
// different entries.
VocabularyEntry VocabularyEditor::entry() const {
    return {
        editing.value_or(Uuid::random()), kind, oneLine(trimmed(phrase)),
        kind == VocabularyEntry::Kind::word ? std::string() : unescapedReplacement(replacement)};
}

std::variant<std::vector<VocabularyEntry>, VocabularyFileError> parseVocabularyFile(
    const std::string& text, const std::vector<VocabularyEntry>& existing) {
    std::map<std::string, Uuid> known;
    for (const VocabularyEntry& entry : existing) {
        known.emplace(key(entry.kind, entry.phrase), entry.id);
    }
    std::vector<VocabularyEntry> entries;
    std::map<std::string, std::size_t> inFile;
    std::size_t number = 0;
    std::size_t start = 0;
    // Start may equal the size, for an empty text or after a final line break: that last empty
    // line is read and ends the loop.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Takes `number` by reference, so the message names the current line, with blank and #
        // lines counted.
        const auto bad = [&](const std::string& why) {
            std::string message = "Line ";
            message += std::to_string(number);
            message += ": ";
            message += why;
            return VocabularyFileError{number, std::move(message)};
        };
        // Tested before comments are left out, so a # line with invalid bytes fails the import
        // too.
        if (!isValidUTF8(line)) {
            return bad("it is not UTF-8 text.");
        }
        const std::string content = trimmed(line);
        if (content.empty() || content.front() == '#') {
            if (end == text.size()) {
                break;
            }
            continue;
        }
        VocabularyEntry entry;
        const std::size_t arrow = content.find(kArrow);
        if (arrow == std::string::npos) {
            entry.kind = VocabularyEntry::Kind::word;
            entry.phrase = content;
        } else {
            if (content.find(kArrow, arrow + kArrow.size()) != std::string::npos) {
                return bad("“=>” may appear only once.");
            }
            entry.kind = VocabularyEntry::Kind::replacement;
            entry.phrase = trimmed(content.substr(0, arrow));
            // Trimmed before unescaping, so a \n written at either end of the replacement survives
            // as a line break.
            entry.replacement =
                unescapedReplacement(trimmed(content.substr(arrow + kArrow.size())));
            if (entry.phrase.empty()) {
                return bad("there is nothing before “=>”.");
            }
        }
        const std::string k = key(entry.kind, entry.phrase);
        const auto found = known.find(k);
        entry.id = found != known.end() ? found->second : Uuid::random();
        // A phrase listed twice in the file: the later line stands.
        if (const auto twice = inFile.find(k); twice != inFile.end()) {
            // The later entry takes the earlier one's place and id: Maria, Anna, maria gives
            // maria, Anna. Nothing is erased from `entries`, so the stored indexes stay valid.
            entry.id = entries[twice->second].id;
            entries[twice->second] = std::move(entry);
        } else {
            inFile.emplace(k, entries.size());
            entries.push_back(std::move(entry));
        }
        if (end == text.size()) {
            break;
        }
    }
    return entries;
}

std::string vocabularyFile(const std::vector<VocabularyEntry>& entries) {
    // Starts with #, so the import skips this line although it contains an arrow.
    std::string file = "# Talvo vocabulary: a word a line, or \"phrase => replacement\".\n";
    for (const VocabularyEntry& entry : entries) {
        file += oneLine(entry.phrase);
        if (entry.kind == VocabularyEntry::Kind::replacement) {
            file += " => " + escapedReplacement(entry.replacement);
        }
        file += '\n';
    }
    return file;
}

std::string vocabularySavingText(std::size_t unconfirmed) {
    if (unconfirmed == 0) {
        return {};
    }
    std::string text = "Saving to your account: ";
    text += withThousands(unconfirmed);
    text += " left";
    return text;
}

}  // namespace talvo
