/*
 * Checks the text form of the vocabulary and what the editing screen derives from it. A file is
 * parsed as a whole into either its entries or one error naming a line. The parser also takes the
 * entries that exist already, and a line with the same kind and phrase as one of them, whatever
 * its case, takes over that entry's id. Rows and the editor show line breaks as a typed backslash
 * and n, and the editor refuses what the file format could not hold.
 */
#include <gtest/gtest.h>

#include "ui/VocabularyModel.h"

namespace talvo {
namespace {

using Kind = VocabularyEntry::Kind;

VocabularyEntry entry(Kind kind, std::string phrase, std::string replacement = "") {
    return {Uuid::random(), kind, std::move(phrase), std::move(replacement)};
}

TEST(VocabularyModelTest, AFileReadsAsItsEntriesOrAsItsFirstBadLine) {
    // Eight lines give five entries: the comment and the blank line give none, and the last line
    // falls together with the second. The first two lines end in CRLF, so the carriage return must
    // not end up in a phrase.
    const std::string file =
        "# my words\r\n"
        "Kubernetes\r\n"
        "\n"
        "  marry him =>  Maria \n"
        "new paragraph => \\n\\n\n"
        "um =>\n"
        "back\\slash => a \\\\ b\n"
        "KUBERNETES\n";  // the same word again: one entry
    const auto parsed = parseVocabularyFile(file, {});
    ASSERT_TRUE(std::holds_alternative<std::vector<VocabularyEntry>>(parsed));
    const auto& entries = std::get<std::vector<VocabularyEntry>>(parsed);
    ASSERT_EQ(entries.size(), 5U);
    EXPECT_EQ(entries[0].kind, Kind::word);
    // The later spelling replaces the earlier one but keeps its place, which is why it is found at
    // index 0 and not at the end.
    EXPECT_EQ(entries[0].phrase, "KUBERNETES") << "the later line stands";
    EXPECT_EQ(entries[1].kind, Kind::replacement);
    EXPECT_EQ(entries[1].phrase, "marry him");
    EXPECT_EQ(entries[1].replacement, "Maria");
    EXPECT_EQ(entries[2].replacement, "\n\n");
    EXPECT_EQ(entries[3].replacement, "") << "a phrase removed";
    // The single backslash in the phrase stays as it is, while the doubled one in the replacement
    // reads as one.
    EXPECT_EQ(entries[4].phrase, "back\\slash");
    EXPECT_EQ(entries[4].replacement, "a \\ b");

    struct Bad {
        std::string file;
        VocabularyFileError error;
    };
    for (const Bad& bad : std::vector<Bad>{
             {"ok\n => Maria\n", {2, "Line 2: there is nothing before “=>”."}},
             {"a => b => c", {1, "Line 1: “=>” may appear only once."}},
             {"fine\n# note\ncaf\xe9\n", {3, "Line 3: it is not UTF-8 text."}},
         }) {
        const auto refused = parseVocabularyFile(bad.file, {});
        ASSERT_TRUE(std::holds_alternative<VocabularyFileError>(refused)) << bad.file;
        EXPECT_EQ(std::get<VocabularyFileError>(refused), bad.error);
    }
}

TEST(VocabularyModelTest, ImportingWhatIsThereAlreadyKeepsItsEntriesAndTheFileReadsBack) {
    const std::vector<VocabularyEntry> existing = {entry(Kind::word, "Maria"),
                                                   entry(Kind::replacement, "talvo", "Talvo"),
                                                   entry(Kind::replacement, "new line", "\n")};
    // The replacement of "new line" is itself a line break, so it has to be written escaped or the
    // file would not read back as three entries.
    const auto again = parseVocabularyFile(vocabularyFile(existing), existing);
    ASSERT_TRUE(std::holds_alternative<std::vector<VocabularyEntry>>(again));
    EXPECT_EQ(std::get<std::vector<VocabularyEntry>>(again), existing)
        << "the same ids, kinds, phrases and replacements";

    const auto edited = parseVocabularyFile("MARIA\nTalvo => TALVO\nMaria => Marie\n", existing);
    const auto& entries = std::get<std::vector<VocabularyEntry>>(edited);
    // The result holds only what the file lists: "new line" exists already but is not in this
    // file, so it is not among the three.
    ASSERT_EQ(entries.size(), 3U);
    EXPECT_EQ(entries[0].id, existing[0].id) << "a word of any case is the same word";
    EXPECT_EQ(entries[1].id, existing[1].id);
    EXPECT_EQ(entries[1].replacement, "TALVO");
    EXPECT_NE(entries[2].id, existing[0].id) << "a replacement is not the word of its phrase";
}

TEST(VocabularyModelTest, TheRowsTheEditorAndTheSavingLine) {
    const std::vector<VocabularyEntry> entries = {entry(Kind::word, "Maria"),
                                                  entry(Kind::replacement, "new para", "\n\n")};
    const std::vector<VocabularyRow> words = vocabularyRows(entries, Kind::word);
    ASSERT_EQ(words.size(), 1U);
    EXPECT_EQ(words[0].text, "Maria");
    EXPECT_EQ(words[0].editName, "Edit Maria");
    EXPECT_EQ(vocabularyRows(entries, Kind::replacement).at(0).text, "new para → \\n\\n");

    VocabularyEditor editor{Kind::replacement, std::nullopt, "  ", "x"};
    EXPECT_FALSE(editor.canSave()) << "no phrase";
    EXPECT_EQ(editor.title(), "Add Replacement");
    EXPECT_EQ(editor.phraseLabel(), "Replace");
    EXPECT_EQ((VocabularyEditor{Kind::word}.phraseLabel()), "Word or phrase");
    editor.phrase = " new  para ";
    editor.replacement = "\\n\\n";
    EXPECT_TRUE(editor.canSave());
    // Only the ends are trimmed; the two spaces inside the phrase stay.
    EXPECT_EQ(editor.entry().phrase, "new  para");
    EXPECT_EQ(editor.entry().replacement, "\n\n");
    // Written to a file, the first two would hold "=>" twice, and the third would start with "#"
    // once trimmed and read as a comment.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"a => b", "c"}, {"a", "b => c"}, {" # note", "x"}}) {
        EXPECT_FALSE((VocabularyEditor{Kind::replacement, std::nullopt, from, to}.canSave()))
            << from << " / " << to << ": a file could not read it back";
    }
    // With an id to edit, the saved entry carries that id, so it replaces the old one instead of
    // adding another.
    editor.editing = entries[1].id;
    EXPECT_EQ(editor.entry().id, entries[1].id);
    EXPECT_EQ(editor.title(), "Edit Replacement");

    EXPECT_EQ(vocabularySavingText(0), "");
    EXPECT_EQ(vocabularySavingText(4500), "Saving to your account: 4,500 left");
}

}  // namespace
}  // namespace talvo
