#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/Session.h"
#include "audio/RecordingSession.h"
#include "backend/ProviderStatus.h"
#include "history/HistoryEntry.h"
#include "runtime/PlatformWords.h"
#include "shell/Screens.h"
#include "ui/Permissions.h"

namespace talvo {

// A symbol of the menu panel and the sign-in panel. The view maps each name to an image of its
// own and colours it, and the text beside it, with the tint.
struct PanelIcon {
    enum class Tint { secondary, green, orange };

    static constexpr std::string_view kPermissionGranted = "permission-granted";
    static constexpr std::string_view kPermissionMissing = "permission-missing";
    static constexpr std::string_view kSignedOut = "account-signed-out";
    static constexpr std::string_view kWorking = "account-working";
    static constexpr std::string_view kCheckInbox = "account-check-inbox";

    std::string_view name;
    Tint tint = Tint::secondary;

    // What a screen reader says for the symbol: a permission's mark carries meaning of its own;
    // the account's symbols repeat the text beside them and say nothing.
    std::string_view spokenName() const {
        if (name == kPermissionGranted)
            return "Granted";
        if (name == kPermissionMissing)
            return "Not granted";
        return "";
    }

    // The mark as drawn in text: a check for a grant, an exclamation mark for anything to do.
    std::string_view glyph() const { return name == kPermissionGranted ? "✓" : "!"; }

    friend bool operator==(const PanelIcon&, const PanelIcon&) = default;
};

// The three layouts, by where the account stands.
enum class MenuLayout {
    // The account service has not answered yet.
    loading,
    // Nobody is signed in: the sign-in panel takes the account's place.
    signIn,
    signedIn
};

enum class MenuRowKind {
    // A busy indicator in a row of its own, 60 pixels high.
    progress,
    // The sign-in panel, drawn from its own model.
    signInPanel,
    // The mascot, the account over "Signed in" in small type, and the inline "Sign out".
    account,
    // "Hold … to dictate" over the dictation status line in small type.
    dictation,
    // The permission's icon and name, and the inline "Grant" while it is missing.
    permission,
    // A link-style button of its own, 2 pixels below the permission rows.
    link,
    // A full-width plain button: the label is the button.
    command,
    divider,
    // The version, centred, over the website link.
    footer,
    // One of the last dictations, on one line over when it was, with its inline "Copy".
    recent
};

// What a row's button does; the shell carries it out.
enum class MenuAction {
    none,
    signOut,
    requestMicrophone,
    openAccessibilitySettings,
    requestInputMonitoring,
    installHotkeyListener,
    showOnboarding,
    openSettings,
    checkForUpdates,
    quit,
    openWebsite,
    // The row's dictation onto the clipboard.
    copyRecent,
    openHistory,
    pasteLastDictation
};

struct MenuRow {
    MenuRowKind kind = MenuRowKind::divider;
    std::string label;
    // The small line under the label.
    std::string detail;
    std::optional<PanelIcon> icon;
    MenuAction action = MenuAction::none;
    // The inline button's or link's text ("Sign out", "Grant", the website's domain); empty for a
    // command row, whose label is its button, and for a row without a button.
    std::string actionLabel;
    // The page `openWebsite` opens.
    std::string url;
    bool enabled = true;
    // In the toolkit's portable form ("Ctrl+Q"); empty for none.
    std::string shortcut;
    // The history entry a `recent` row shows.
    std::int64_t entry = 0;

    // What a screen reader calls the button: a permission's names what it grants ("Grant
    // Microphone"), a recent dictation's names when it was said ("Copy dictation from 14:05"),
    // any other says only its text.
    std::string actionName() const {
        if (kind == MenuRowKind::recent) {
            return actionLabel + " dictation from " + detail;
        }
        return kind == MenuRowKind::permission ? actionLabel + " " + label : actionLabel;
    }

    friend bool operator==(const MenuRow&, const MenuRow&) = default;
};

struct MenuPanelContent {
    MenuLayout layout = MenuLayout::loading;
    std::vector<MenuRow> rows;

    friend bool operator==(const MenuPanelContent&, const MenuPanelContent&) = default;
};

// The menu panel: its fixed texts, size and footer.
struct MenuPanelModel {
    static constexpr const char* kSetUpLabel = "Set up Talvo…";
    static constexpr const char* kSettingsLabel = "Settings…";
    static constexpr const char* kCheckForUpdatesLabel = "Check for Updates…";
    static constexpr const char* kQuitLabel = "Quit Talvo";
    static constexpr const char* kHistoryLabel = "History…";
    static constexpr const char* kPasteLastLabel = "Paste last dictation";
    static constexpr const char* kCopyLabel = "Copy";
    // How many of the last dictations the panel shows.
    static constexpr std::size_t kRecentRows = 3;
    static constexpr const char* kSignOutLabel = "Sign out";
    static constexpr const char* kSignedInLabel = "Signed in";
    static constexpr const char* kGrantLabel = "Grant";
    // For keys the user sets up in the desktop's own configuration.
    static constexpr const char* kSetUpKeysLabel = "Set up";
    static constexpr const char* kInstallHotkeyLabel = "Install hotkey listener";
    static constexpr const char* kMicrophoneLabel = "Microphone";
    static constexpr const char* kSettingsShortcut = "Ctrl+,";
    static constexpr const char* kQuitShortcut = "Ctrl+Q";
    static constexpr const char* kWebsiteURL = "https://talvo.app";
    static constexpr const char* kWebsiteLabel = "talvo.app";
    // 320 wide with 10 of padding all round; tall enough for the tallest layout, the sign-in
    // panel with a pending confirmation and an error under the form.
    static constexpr Size kSize{320, 540};
    // What a screen reader says for the spinner shown while the account is looked up.
    static constexpr std::string_view kLoadingName = "Loading…";
    static constexpr double kPadding = 10;
    // Between the panel and the tray icon it hangs from.
    static constexpr double kGap = 4;
    // What fits on the account row's one line beside the mascot and "Sign out".
    static constexpr std::size_t kEmailMaxCharacters = 28;

    // "Talvo <version> (<build>)", a missing value shown as "?".
    static std::string footer(const std::optional<std::string>& version,
                              const std::optional<std::string>& build);
};

// Everything the panel is drawn from, read from the controller and the components it owns.
struct MenuPanelInputs {
    AuthStatus status;
    // The session's e-mail; none when the session has none or there is no session.
    std::optional<std::string> email;
    RecordingState recording;
    bool isTranscribing = false;
    ProviderStatus provider = ProviderStatus::notReady("");
    MicrophoneAuthorization microphone = MicrophoneAuthorization::notDetermined;
    bool accessibility = false;
    bool inputMonitoring = false;
    bool hotkeyActive = false;
    // The chord this machine dictates with, as `dictationChordText` words it.
    std::string chordText;
    std::optional<std::string> version;
    std::optional<std::string> build;
    std::string websiteURL = MenuPanelModel::kWebsiteURL;
    std::string websiteLabel = MenuPanelModel::kWebsiteLabel;
    // How this desktop names the grants.
    PlatformWords words;
    // The newest dictations of the history, newest first; when it is now, in the local zone.
    std::vector<HistoryEntry> recent;
    // The history holds a dictation with words to paste, among the recent or before them.
    bool lastHasText = false;
    double now = 0;
    long utcOffsetSeconds = 0;
};

MenuLayout menuLayout(const AuthStatus& status);

// The panel's rows, top to bottom, for the layout the account status picks.
MenuPanelContent menuPanelContent(const MenuPanelInputs& inputs);

// What the dictation pipeline is doing, in the words of the dictation block.
std::string dictationStatusLine(const RecordingState& recording, bool isTranscribing,
                                const ProviderStatus& provider);

// `text` shortened to at most `maxCharacters` characters by replacing its middle with "…",
// keeping one more character of the start than of the end when they cannot be even. Characters
// are UTF-8 code points, so a cut never splits one.
std::string middleTruncated(std::string_view text, std::size_t maxCharacters);

// Where the panel opens: hanging from the tray icon (below it when the icon is in the top half
// of its screen, above it otherwise, right edges aligned), kept inside the usable area; at the
// usable area's top right corner when there is no tray icon to hang from.
Point menuPanelOrigin(const std::optional<Rect>& trayIcon, const Rect& available, Size panel);

}  // namespace talvo
