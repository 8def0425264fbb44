#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vocabulary/VocabularyTable.h"

namespace talvo {

// The settings window's Vocabulary tab: its fixed texts.
struct VocabularyTabModel {
    static constexpr std::string_view kTab = "Vocabulary";
    static constexpr std::string_view kWordsHeading = "Words to favour";
    static constexpr std::string_view kWordsHint =
        "Names and terms you use: each recording is sent with them as a hint to the recogniser.";
    static constexpr std::string_view kReplacementsHeading = "Replacements";
    static constexpr std::string_view kReplacementsHint =
        "Applied to every dictation before it is pasted: whole words, in any case. Write \\n for a "
        "line break.";
    static constexpr std::string_view kAddWord = "Add word…";
    static constexpr std::string_view kAddReplacement = "Add replacement…";
    static constexpr std::string_view kNoWords = "No words yet.";
    static constexpr std::string_view kNoReplacements = "No replacements yet.";
    static constexpr std::string_view kEdit = "Edit";
    static constexpr std::string_view kDelete = "Delete";
    static constexpr std::string_view kImport = "Import…";
    static constexpr std::string_view kExport = "Export…";
    static constexpr std::string_view kImportTitle = "Import Vocabulary";
    static constexpr std::string_view kExportTitle = "Export Vocabulary";
    static constexpr std::string_view kExportFileName = "talvo-vocabulary.txt";
    static constexpr std::string_view kFileHint =
        "A file holds one entry a line: a word, or “phrase => replacement”. Lines starting with # "
        "are left out.";
    static constexpr std::string_view kSignedOut = "Sign in to keep a vocabulary";
    static constexpr std::string_view kSignedOutHint =
        "Your words and replacements are kept with your account and follow you to every computer "
        "you sign in on.";
    // The editor sheet.
    static constexpr std::string_view kAddWordTitle = "Add Word";
    static constexpr std::string_view kEditWordTitle = "Edit Word";
    static constexpr std::string_view kAddReplacementTitle = "Add Replacement";
    static constexpr std::string_view kEditReplacementTitle = "Edit Replacement";
    static constexpr std::string_view kPhraseLabel = "Word or phrase";
    static constexpr std::string_view kFromLabel = "Replace";
    static constexpr std::string_view kToLabel = "With";
    static constexpr std::string_view kToPlaceholder = "Nothing: the phrase is removed";
    static constexpr std::string_view kSave = "Save";
    static constexpr std::string_view kCancel = "Cancel";
    // A file larger than this is not a vocabulary.
    static constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;
};

struct VocabularyRow {
    Uuid id;
    // A word as it is; a replacement as "from → to", its line breaks as \n.
    std::string text;
    std::string editName;    // "Edit Maria"
    std::string deleteName;  // "Delete Maria"

    friend bool operator==(const VocabularyRow&, const VocabularyRow&) = default;
};

// The entries of one kind as the tab lists them, in the vocabulary's order.
std::vector<VocabularyRow> vocabularyRows(const std::vector<VocabularyEntry>& entries,
                                          VocabularyEntry::Kind kind);

// A replacement as it is written in a field or a file: a line break as \n, a backslash as \\.
std::string escapedReplacement(const std::string& text);
std::string unescapedReplacement(const std::string& written);

// The editor sheet: what it edits and whether it may save.
struct VocabularyEditor {
    VocabularyEntry::Kind kind = VocabularyEntry::Kind::word;
    std::optional<Uuid> editing;
    std::string phrase;
    std::string replacement;  // as written, escapes and all

    std::string title() const;
    // What the phrase's field is called: the word itself, or what is replaced.
    std::string phraseLabel() const;
    bool canSave() const;
    // The entry it saves: a new one, or the one it edits.
    VocabularyEntry entry() const;
};

// Why a file could not be imported: its first bad line, said for the user.
struct VocabularyFileError {
    std::size_t line = 0;
    std::string message;  // "Line 4: there is nothing before “=>”."

    friend bool operator==(const VocabularyFileError&, const VocabularyFileError&) = default;
};

// The entries of a vocabulary file (one a line: a word, or "phrase => replacement"; UTF-8; blank
// lines and lines starting with # left out), or its first bad line. New entries have new ids; one
// whose phrase and kind are already in `existing` (any case) keeps the id there, so importing a
// file twice changes nothing.
std::variant<std::vector<VocabularyEntry>, VocabularyFileError> parseVocabularyFile(
    const std::string& text, const std::vector<VocabularyEntry>& existing);

// The vocabulary as a file that `parseVocabularyFile` reads back.
std::string vocabularyFile(const std::vector<VocabularyEntry>& entries);

// What the tab says of entries on their way to the account: "Saving to your account: 700 left",
// or nothing once all are there.
std::string vocabularySavingText(std::size_t unconfirmed);

}  // namespace talvo
