#include "ui/ShortcutsModel.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace talvo {

namespace {

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string upperCased(std::string_view text) {
    icu::UnicodeString upper = unicode(text);
    upper.toUpper(icu::Locale::getRoot());
    return utf8(upper);
}

// Empty once spaces and tabs are trimmed off. Line breaks count as text here.
bool blank(std::string_view text) {
    const icu::UnicodeString characters = unicode(text);
    for (std::int32_t i = 0; i < characters.length(); i = characters.moveIndex32(i, 1)) {
        // Tab and the space separators: horizontal space only.
        if (!u_isblank(characters.char32At(i))) {
            return false;
        }
    }
    return true;
}

// Whether `character` lies in `low`…`high`, compared as text: by the code points of its composed
// form, so that a letter with an accent, typed whole or as letter and mark, is not its base letter.
bool inRange(const icu::UnicodeString& character, char16_t low, char16_t high) {
    return character.compareCodePointOrder(icu::UnicodeString(low)) >= 0 &&
           character.compareCodePointOrder(icu::UnicodeString(high)) <= 0;
}

// The filter by bytes, for when ICU has no data to work with: ASCII letters and digits only.
std::string asciiFilteredLetter(std::string_view value) {
    for (auto it = value.rbegin(); it != value.rend(); ++it) {
        const char c = *it;
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            return std::string(1, c);
        }
        if (c >= 'A' && c <= 'Z') {
            return std::string(1, static_cast<char>(c - 'A' + 'a'));
        }
    }
    return {};
}

// The characters of `value` as a person sees them (a letter with its marks included);
// by code points when ICU has no data.
std::vector<std::string> characters(std::string_view value) {
    const icu::UnicodeString text = unicode(value);
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::vector<std::string> found;
    if (U_FAILURE(status)) {
        for (std::int32_t at = 0; at < text.length(); at = text.moveIndex32(at, 1)) {
            found.push_back(utf8(icu::UnicodeString(text.char32At(at))));
        }
        return found;
    }
    breaks->setText(text);
    for (std::int32_t start = breaks->first(), end = breaks->next();
         end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
        found.push_back(utf8(icu::UnicodeString(text, start, end - start)));
    }
    return found;
}

std::string firstCharacter(std::string_view value) {
    const std::vector<std::string> all = characters(value);
    return all.empty() ? std::string() : all.front();
}

std::string lastCharacter(std::string_view value) {
    const std::vector<std::string> all = characters(value);
    return all.empty() ? std::string() : all.back();
}

}  // namespace

ShortcutsList shortcutsList(const std::vector<DictationCommand>& commands,
                            std::string_view badgePrefix) {
    ShortcutsList list;
    list.countText =
        std::to_string(commands.size()) + " command" + (commands.size() == 1 ? "" : "s");
    list.empty = commands.empty();
    for (const DictationCommand& command : commands) {
        list.rows.push_back({
            command.id,
            command.letter.empty() ? "—" : std::string(badgePrefix) + upperCased(command.letter),
            command.name.empty() ? "Untitled" : command.name,
            command.prompt.empty() ? "No prompt" : command.prompt,
        });
    }
    return list;
}

ShortcutEditorContent shortcutEditorContent(DictationCommand draft) {
    ShortcutEditorContent content;
    content.title = draft.name.empty() ? "New shortcut" : "Edit shortcut";
    content.canSave = !blank(draft.name) && !blank(draft.prompt);
    if (!draft.letter.empty() && !keyCodeForLetter(draft.letter)) {
        content.letterNotice = letterRefusedNotice(firstCharacter(draft.letter));
    }
    content.draft = std::move(draft);
    return content;
}

KeysSetupSection keysSetupSection(const PlatformWords& words, bool inPlace, std::string snippet) {
    KeysSetupSection section;
    if (!words.keysSetUpInOnboarding) {
        return section;
    }
    section.shown = true;
    section.title = SettingsWindowModel::kKeysLabel;
    section.inPlace = inPlace;
    section.note = inPlace ? words.keysInPlaceNote : words.inputMonitoringNote;
    section.snippet = std::move(snippet);
    return section;
}

std::string letterRefusedNotice(std::string_view character) {
    return "\u201C" + std::string(character) +
           "\u201D can\u2019t be a shortcut key. Use a letter from a to z or a digit.";
}

std::string filteredLetter(std::string_view value) {
    icu::UnicodeString text = unicode(value);
    // The full mapping: a Kelvin sign becomes k.
    text.toLower(icu::Locale::getRoot());
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    const icu::Normalizer2* composed = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        return asciiFilteredLetter(value);
    }
    // What a person sees as one character, a letter with its combining marks included.
    characters->setText(text);
    icu::UnicodeString kept;
    for (std::int32_t start = characters->first(), end = characters->next();
         end != icu::BreakIterator::DONE; start = end, end = characters->next()) {
        const icu::UnicodeString character =
            composed->normalize(icu::UnicodeString(text, start, end - start), status);
        if (U_FAILURE(status)) {
            return asciiFilteredLetter(value);
        }
        if (inRange(character, u'a', u'z') || inRange(character, u'0', u'9')) {
            kept = character;
        }
    }
    return utf8(kept);
}

std::string ShortcutsModel::explanationFor(std::string_view chordText) {
    return "Each shortcut is bound to " + std::string(chordText) +
           " + a letter. Hold the chord, tap the letter, speak, release — the dictated text runs "
           "through the bound prompt and gets pasted. Bound letters shadow the same app shortcut "
           "in every app while the binding exists.";
}

std::string ShortcutsModel::letterLabelFor(std::string_view chordText) {
    return "Hotkey (" + std::string(chordText) + " + …)";
}

ShortcutsModel::ShortcutsModel(MainQueue& queue, CommandStore& store, std::string badgePrefix)
    : queue_(queue),
      store_(store),
      badgePrefix_(std::move(badgePrefix)),
      list_(shortcutsList(store.commands().get(), badgePrefix_)) {
    commandsObservation_ =
        store_.commands().observe([this](const std::vector<DictationCommand>& commands) {
            ShortcutsList next = shortcutsList(commands, badgePrefix_);
            // Observers redraw on every assignment, so an unchanged list is not assigned.
            if (next != list_.get()) {
                list_ = std::move(next);
            }
        });
}

ShortcutsModel::~ShortcutsModel() {
    reload_.cancel();
}

void ShortcutsModel::appeared() {
    reload_.cancel();
    // The store outlives this model, so the reload may run on after it without harm.
    reload_ = spawn(queue_, store_.refetch());
}

void ShortcutsModel::disappeared() {
    reload_.cancel();
}

void ShortcutsModel::add() {
    editDraft({Uuid::random(), "", "", ""});
}

void ShortcutsModel::edit(const Uuid& id) {
    const std::vector<DictationCommand>& commands = store_.commands().get();
    const auto found = std::find_if(commands.begin(), commands.end(),
                                    [&](const DictationCommand& c) { return c.id == id; });
    if (found != commands.end()) {
        editDraft(*found);
    }
}

void ShortcutsModel::remove(const Uuid& id) {
    store_.remove(id);
}

void ShortcutsModel::setName(std::string name) {
    if (const auto& editor = editor_.get()) {
        DictationCommand draft = editor->draft;
        draft.name = std::move(name);
        editDraft(std::move(draft));
    }
}

SettingsWindowModel::Control SettingsWindowModel::firstControl(Tab tab, bool signedIn) {
    switch (tab) {
        case Tab::shortcuts:
            return Control::addShortcut;
        case Tab::account:
            return signedIn ? Control::exportData : Control::accountTab;
        case Tab::vocabulary:
            return signedIn ? Control::addWord : Control::vocabularyTab;
        case Tab::general:
            break;
    }
    return Control::startAtLogin;
}

void ShortcutsModel::setPrompt(std::string prompt) {
    // The view echoes what it was just given; only a change is an edit.
    if (const auto& editor = editor_.get(); editor && editor->draft.prompt != prompt) {
        DictationCommand draft = editor->draft;
        draft.prompt = std::move(prompt);
        editDraft(std::move(draft));
    }
}

std::string ShortcutsModel::setLetter(std::string_view value) {
    std::string letter = filteredLetter(value);
    if (const auto& editor = editor_.get()) {
        DictationCommand draft = editor->draft;
        draft.letter = letter;
        ShortcutEditorContent content = shortcutEditorContent(std::move(draft));
        // What was typed last is what the user meant as the key: say why it was not taken.
        const std::string typed = lastCharacter(value);
        if (!typed.empty() && filteredLetter(typed).empty()) {
            content.letterNotice = letterRefusedNotice(typed);
        }
        editor_ = std::move(content);
    }
    return letter;
}

void ShortcutsModel::cancel() {
    editor_ = std::nullopt;
}

void ShortcutsModel::save() {
    const auto& editor = editor_.get();
    if (!editor || !editor->canSave) {
        return;
    }
    const DictationCommand draft = editor->draft;
    // Looked up now: the command may have been deleted elsewhere while it was edited, and then
    // comes back as a new entry with its id.
    const std::vector<DictationCommand>& commands = store_.commands().get();
    const bool known = std::any_of(commands.begin(), commands.end(),
                                   [&](const DictationCommand& c) { return c.id == draft.id; });
    if (known) {
        store_.update(draft);
    } else {
        store_.add(draft);
    }
    editor_ = std::nullopt;
}

void ShortcutsModel::editDraft(DictationCommand draft) {
    editor_ = shortcutEditorContent(std::move(draft));
}

}  // namespace talvo
