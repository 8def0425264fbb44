#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/CommandStore.h"
#include "commands/DictationCommand.h"
#include "runtime/MainQueue.h"
#include "runtime/Observable.h"
#include "runtime/PlatformWords.h"
#include "runtime/Task.h"
#include "shell/Screens.h"

namespace talvo {

// The settings window's frame: one fixed size, the Shortcuts tab first, then Account.
struct SettingsWindowModel {
    static constexpr Size kSize{520, 480};
    static constexpr std::string_view kShortcutsTab = "Shortcuts";
    static constexpr std::string_view kAccountTab = "Account";
    static constexpr std::string_view kGeneralTab = "General";

    // The General tab.
    static constexpr std::string_view kStartAtLogin = "Start Talvo when you log in";
    static constexpr std::string_view kChordLabel = "Dictation chord";
    static constexpr std::string_view kChordHint =
        "Hold it to dictate; add Shift for the assistant, or tap a shortcut's letter while "
        "holding it. Tap Space while holding it to go on hands-free; press it again to finish.";
    static constexpr std::string_view kSubstituteLabel = "Key used in place of Fn";
    static constexpr std::string_view kSubstituteHint =
        "Most keyboards never send Fn to the desktop: choose a key to hold in its place, or keep "
        "Control+Alt only. The key then stops acting as itself.";
    static constexpr std::string_view kRefusedLabel =
        "Held by another application, so not available as shortcuts:";
    static constexpr std::string_view kAppearanceLabel = "Appearance";
    static constexpr std::string_view kSpokenPunctuation = "Spoken punctuation";
    static constexpr std::string_view kSpokenPunctuationHint =
        "Say “comma”, “period” or “full stop”, “question mark”, "
        "“exclamation mark”, “colon”, “new line” or “new paragraph” "
        "to write them.";
    // The microphone and the sounds.
    static constexpr std::string_view kMicrophoneLabel = "Microphone";
    static constexpr std::string_view kMicrophoneHint =
        "Talvo records from it only while you dictate; the bar shows what it hears while this "
        "tab is open.";
    static constexpr std::string_view kSoundCues = "Play a sound when listening starts and ends";
    static constexpr std::string_view kCueVolumeLabel = "Sound volume";
    static constexpr std::string_view kPauseMedia = "Pause media while dictating";
    static constexpr std::string_view kPauseMediaHint =
        "Players that are playing pause while you dictate, and play on when you finish.";
    static constexpr std::string_view kLogLabel = "Log file";
    // The history of dictations, on this computer.
    static constexpr std::string_view kHistoryLabel = "History";
    static constexpr std::string_view kHistoryKeepLabel = "Keep history";
    static constexpr std::string_view kHistoryHint =
        "Talvo keeps what you dictate on this computer only, never sending it anywhere, so that "
        "nothing you say is lost. Off keeps nothing; what was kept goes at once.";
    static constexpr std::string_view kClearHistoryButton = "Clear history…";
    static constexpr std::string_view kClearHistoryTitle = "Clear history?";
    static constexpr std::string_view kClearHistoryText =
        "This removes every dictation Talvo kept on this computer, with its recordings. It "
        "cannot be undone.";
    static constexpr std::string_view kClearHistoryConfirm = "Clear";
    static constexpr std::string_view kExportHistoryButton = "Export history…";
    static constexpr std::string_view kExportHistoryTitle = "Export History";
    static constexpr std::string_view kExportHistoryFileName = "talvo-history.json";
    // Where the user sets the dictation keys up in the desktop's own configuration.
    static constexpr std::string_view kKeysLabel = "Dictation keys";
    static constexpr std::string_view kCopyLabel = "Copy";

    enum class Tab { shortcuts, account, general, vocabulary };
    enum class Control {
        addShortcut,
        exportData,
        accountTab,
        startAtLogin,
        addWord,
        vocabularyTab
    };
    // What takes the keyboard when a tab is shown from the keyboard: its first control, or the
    // tab itself when it has none (the Account tab signed out).
    static Control firstControl(Tab tab, bool signedIn);
};

// The General tab's dictation keys, where the user sets them up in the desktop's own
// configuration (see `PlatformWords::keysSetUpInOnboarding`): how, what to copy, and whether Talvo
// has heard them. The key for Fn is then not offered: only X11 lets Talvo hold a key of its own.
struct KeysSetupSection {
    bool shown = false;
    std::string title;
    std::string note;
    // What to copy; empty for nothing.
    std::string snippet;
    bool inPlace = false;

    friend bool operator==(const KeysSetupSection&, const KeysSetupSection&) = default;
};

KeysSetupSection keysSetupSection(const PlatformWords& words, bool inPlace, std::string snippet);

// One command as its row shows it.
struct ShortcutRow {
    Uuid id;
    // "🌐 " and the letter upper-cased, or "—" when there is no letter.
    std::string badge;
    // The name, or "Untitled".
    std::string name;
    // The prompt, or "No prompt"; the view shows at most `kPromptLines` lines of it.
    std::string prompt;

    static constexpr int kPromptLines = 2;
    static constexpr std::string_view kEditButton = "Edit";
    static constexpr std::string_view kDeleteButton = "Delete";

    // What a screen reader calls the row's buttons: each names the shortcut it acts on.
    std::string editName() const { return std::string(kEditButton) + " " + name; }
    std::string deleteName() const { return std::string(kDeleteButton) + " " + name; }

    friend bool operator==(const ShortcutRow&, const ShortcutRow&) = default;
};

struct ShortcutsList {
    // "0 commands", "1 command", "2 commands".
    std::string countText;
    // The empty state stands in for the rows.
    bool empty = true;
    // In the store's order.
    std::vector<ShortcutRow> rows;

    friend bool operator==(const ShortcutsList&, const ShortcutsList&) = default;
};

// `badgePrefix` names the chord before a bound letter: the Mac's "🌐 ", or nothing where the
// chord is named once above the list.
ShortcutsList shortcutsList(const std::vector<DictationCommand>& commands,
                            std::string_view badgePrefix = "🌐 ");

// The editor sheet over a draft of one command.
struct ShortcutEditorContent {
    DictationCommand draft;
    // "New shortcut" while the draft has no name, "Edit shortcut" once it has one.
    std::string title;
    // Whether "Save" is enabled: name and prompt both hold more than spaces and tabs.
    bool canSave = false;
    // Why a character is not the key, when the field was just given one that cannot be or the
    // command's letter (synced from elsewhere) has none; empty otherwise.
    std::string letterNotice;

    friend bool operator==(const ShortcutEditorContent&, const ShortcutEditorContent&) = default;
};

ShortcutEditorContent shortcutEditorContent(DictationCommand draft);

// What the letter field holds after its text became `value`: the last letter or digit typed,
// lower-cased, or nothing. So typing replaces the key rather than appending to it.
std::string filteredLetter(std::string_view value);

// The editor's notice for `character`, which cannot be a key.
std::string letterRefusedNotice(std::string_view character);

// The Shortcuts tab: the list of the store's commands, and the editor sheet that adds and edits
// them. Edits go straight to the store, which keeps them and writes them back. Main thread only.
class ShortcutsModel {
  public:
    static constexpr std::string_view kHeading = "Custom shortcuts";
    static constexpr std::string_view kExplanation =
        "Each shortcut is bound to 🌐 Fn + a letter (or ⌃⌥ + a letter on keyboards without an Fn "
        "key). Hold the chord, tap the letter, speak, release — the dictated text runs through the "
        "bound prompt and gets pasted. Bound letters shadow the same app shortcut in every app "
        "while the binding exists.";
    static constexpr std::string_view kAddButton = "Add";
    static constexpr std::string_view kEmptyTitle = "No shortcuts yet";
    static constexpr std::string_view kEmptyHint = "Click Add to create one.";
    static constexpr std::string_view kNameLabel = "Name";
    static constexpr std::string_view kNamePlaceholder = "e.g. Translate to Spanish";
    static constexpr std::string_view kLetterLabel = "Hotkey (🌐 Fn + …)";
    static constexpr std::string_view kLetterPlaceholder = "s";
    static constexpr std::string_view kPromptLabel = "System prompt";
    static constexpr std::string_view kCancelButton = "Cancel";
    static constexpr std::string_view kSaveButton = "Save";

    // The explanation and the letter field's label for a desktop whose chord is `chordText`
    // ("Control+Alt"), in place of the Mac's.
    static std::string explanationFor(std::string_view chordText);
    static std::string letterLabelFor(std::string_view chordText);

    // The store outlives the settings window: it belongs to the controller.
    ShortcutsModel(MainQueue& queue, CommandStore& store, std::string badgePrefix = "🌐 ");
    ~ShortcutsModel();
    ShortcutsModel(const ShortcutsModel&) = delete;
    ShortcutsModel& operator=(const ShortcutsModel&) = delete;

    // Follows the store, including changes made on other devices while the tab is open.
    const Observable<ShortcutsList>& list() const { return list_; }
    // Present while the editor sheet is shown.
    const Observable<std::optional<ShortcutEditorContent>>& editor() const { return editor_; }

    // The tab came on screen: reloads the list from the account.
    void appeared();
    // The tab left the screen: a reload still running is cancelled.
    void disappeared();

    // "Add": opens the editor on a new, empty command.
    void add();
    // The pencil: opens the editor on that command as it is now.
    void edit(const Uuid& id);
    // The trash: deletes at once, without confirmation or undo.
    void remove(const Uuid& id);

    // The editor's fields, as the user changes them.
    void setName(std::string name);
    void setPrompt(std::string prompt);
    // Returns what the letter field must show, which may differ from what was typed.
    std::string setLetter(std::string_view value);

    // Closes the editor without a change.
    void cancel();
    // Adds the draft or replaces the command with its id, and closes the editor. Does nothing
    // while "Save" is disabled.
    void save();

  private:
    void editDraft(DictationCommand draft);

    MainQueue& queue_;
    CommandStore& store_;
    std::string badgePrefix_;
    Observable<ShortcutsList> list_;
    Observable<std::optional<ShortcutEditorContent>> editor_;
    Subscription commandsObservation_;
    TaskHandle reload_;
};

}  // namespace talvo
