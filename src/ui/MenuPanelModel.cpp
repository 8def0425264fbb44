/*
 * Turns a snapshot of the app's state into the rows the tray menu panel draws, and works out where
 * that panel opens. menuPanelContent picks a layout from the account status, then either fills the
 * list through signedInRows or builds a four-row list for someone not signed in. Nothing here
 * keeps state or carries an action out: a row only holds a MenuAction value for its button. The
 * order in which rows are pushed is the order they have on screen.
 */
#include "ui/MenuPanelModel.h"

#include <algorithm>

#include "runtime/PlatformWords.h"
#include "ui/HistoryModel.h"

namespace talvo {

namespace {

// Three bytes in UTF-8 but one character, which is why middleTruncated sets aside exactly one
// character for it.
constexpr std::string_view kEllipsis = "…";

// UTF-8 marks the second and later bytes of a character with the top bits 10. In "é" (C3 A9), C3
// masks to C0 and starts the character, while A9 masks to 80 and continues it.
bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The byte offset where character `index` of `text` starts; `text.size()` past the last one.
std::size_t characterOffset(std::string_view text, std::size_t index) {
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size(); ++at) {
        // The count goes up only on bytes that start a character, because the && skips the
        // increment for the others. In "aéb" (four bytes), index 2 passes over A9 and gives offset
        // 3.
        if (!isContinuationByte(text[at]) && seen++ == index) {
            return at;
        }
    }
    return text.size();
}

std::size_t characterCount(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !isContinuationByte(c); }));
}

MenuRow command(const char* label, MenuAction action, const char* shortcut = "") {
    MenuRow row;
    row.kind = MenuRowKind::command;
    row.label = label;
    row.action = action;
    row.shortcut = shortcut;
    return row;
}

// A default MenuRow is already a divider with no action, so this depends on the defaults in the
// struct staying that way.
MenuRow divider() {
    return MenuRow{};
}

// A granted permission gets no action and no button text. A missing one gets both, unless `grant`
// is none, which leaves the orange mark without a button. Callers add the detail line, or another
// button text, afterwards.
MenuRow permission(std::string name, bool granted, MenuAction grant) {
    MenuRow row;
    row.kind = MenuRowKind::permission;
    row.label = std::move(name);
    if (granted) {
        row.icon = PanelIcon{PanelIcon::kPermissionGranted, PanelIcon::Tint::green};
    } else {
        row.icon = PanelIcon{PanelIcon::kPermissionMissing, PanelIcon::Tint::orange};
        row.action = grant;
        row.actionLabel = grant == MenuAction::none ? "" : MenuPanelModel::kGrantLabel;
    }
    return row;
}

std::vector<MenuRow> signedInRows(const MenuPanelInputs& in) {
    std::vector<MenuRow> rows;

    MenuRow account;
    account.kind = MenuRowKind::account;
    // An empty address would leave the row blank; it says no more than a missing one.
    const bool hasEmail = in.email && !in.email->empty();
    account.label = hasEmail ? middleTruncated(*in.email, MenuPanelModel::kEmailMaxCharacters)
                             : MenuPanelModel::kSignedInLabel;
    account.detail = MenuPanelModel::kSignedInLabel;
    account.action = MenuAction::signOut;
    account.actionLabel = MenuPanelModel::kSignOutLabel;
    rows.push_back(std::move(account));
    rows.push_back(divider());

    MenuRow dictation;
    dictation.kind = MenuRowKind::dictation;
    // The platform's own hint replaces the whole sentence, so the chord is not inserted into it.
    dictation.label = in.words.dictationHint.empty() ? "Hold " + in.chordText + " to dictate"
                                                     : in.words.dictationHint;
    dictation.detail = dictationStatusLine(in.recording, in.isTranscribing, in.provider);
    rows.push_back(std::move(dictation));
    rows.push_back(divider());

    // The last few dictations, to copy again, and the way to all of them.
    bool anyText = in.lastHasText;
    // Both limits matter: the history may hold fewer entries than kRecentRows, and may pass in
    // more than the panel shows.
    for (std::size_t i = 0; i < in.recent.size() && i < MenuPanelModel::kRecentRows; ++i) {
        const HistoryEntry& entry = in.recent[i];
        MenuRow recent;
        recent.kind = MenuRowKind::recent;
        recent.label = historyLine(entry);
        recent.detail = historyWhen(entry.createdAt, in.now, in.utcOffsetSeconds);
        recent.entry = entry.id;
        if (!entry.text().empty()) {
            recent.action = MenuAction::copyRecent;
            recent.actionLabel = MenuPanelModel::kCopyLabel;
        }
        rows.push_back(std::move(recent));
    }
    // Looks at each entry passed in, not just the rows shown: if the first three have no words and
    // a fourth does, "Paste last dictation" is still enabled.
    for (const HistoryEntry& entry : in.recent) {
        anyText = anyText || !entry.text().empty();
    }
    rows.push_back(command(MenuPanelModel::kHistoryLabel, MenuAction::openHistory));
    MenuRow pasteLast = command(MenuPanelModel::kPasteLastLabel, MenuAction::pasteLastDictation);
    pasteLast.enabled = anyText;
    rows.push_back(std::move(pasteLast));
    rows.push_back(divider());

    // Not determined, denied and restricted all leave dictation without a microphone.
    MenuRow microphone = permission(MenuPanelModel::kMicrophoneLabel,
                                    in.microphone == MicrophoneAuthorization::authorized,
                                    MenuAction::requestMicrophone);
    // Only the restricted state gets an explanatory line; the other missing states show the mark
    // and the button alone.
    if (in.microphone == MicrophoneAuthorization::restricted) {
        microphone.detail = in.words.microphoneUnavailable;
    }
    rows.push_back(std::move(microphone));
    // Where the desktop offers nothing to grant the paste with, there is no button.
    MenuRow paste = permission(in.words.pasteGrant, in.accessibility,
                               in.words.accessibilitySettingsLabel.empty()
                                   ? MenuAction::none
                                   : MenuAction::openAccessibilitySettings);
    paste.detail = in.accessibility ? in.words.pasteGrantDetail : "";
    rows.push_back(std::move(paste));
    // Where the user sets the keys up themselves, the onboarding shows how.
    MenuRow keys = permission(in.words.keysGrant, in.inputMonitoring,
                              in.words.keysSetUpInOnboarding ? MenuAction::showOnboarding
                                                             : MenuAction::requestInputMonitoring);
    if (!in.inputMonitoring) {
        keys.detail = in.words.keysGrantDetail;
        // Replaces the "Grant" text that permission() set. This stays inside the check for a
        // missing grant, because a granted row has no action and must not gain a button.
        if (in.words.keysSetUpInOnboarding) {
            keys.actionLabel = MenuPanelModel::kSetUpKeysLabel;
        }
    }
    rows.push_back(std::move(keys));
    // Without Accessibility the install cannot succeed, so the button would only mislead.
    if (!in.hotkeyActive && in.accessibility) {
        MenuRow install;
        install.kind = MenuRowKind::link;
        install.label = MenuPanelModel::kInstallHotkeyLabel;
        install.action = MenuAction::installHotkeyListener;
        rows.push_back(std::move(install));
    }
    rows.push_back(divider());

    rows.push_back(command(MenuPanelModel::kSetUpLabel, MenuAction::showOnboarding));
    rows.push_back(command(MenuPanelModel::kSettingsLabel, MenuAction::openSettings,
                           MenuPanelModel::kSettingsShortcut));
    rows.push_back(command(MenuPanelModel::kCheckForUpdatesLabel, MenuAction::checkForUpdates));
    rows.push_back(
        command(MenuPanelModel::kQuitLabel, MenuAction::quit, MenuPanelModel::kQuitShortcut));

    MenuRow footer;
    footer.kind = MenuRowKind::footer;
    footer.label = MenuPanelModel::footer(in.version, in.build);
    footer.action = MenuAction::openWebsite;
    footer.actionLabel = in.websiteLabel;
    footer.url = in.websiteURL;
    rows.push_back(std::move(footer));
    return rows;
}

}  // namespace

// With neither value known this gives "Talvo ? (?)", so the footer keeps its shape.
std::string MenuPanelModel::footer(const std::optional<std::string>& version,
                                   const std::optional<std::string>& build) {
    return "Talvo " + version.value_or("?") + " (" + build.value_or("?") + ")";
}

// The steps of a sign-in under way, such as waiting for the browser, stay on the sign-in layout;
// only signedIn opens the full menu. Each kind is listed and there is no default, so a compiler
// can warn when a new one is added.
MenuLayout menuLayout(const AuthStatus& status) {
    switch (status.kind()) {
        case AuthStatus::Kind::unknown:
            return MenuLayout::loading;
        case AuthStatus::Kind::signedIn:
            return MenuLayout::signedIn;
        case AuthStatus::Kind::signedOut:
        case AuthStatus::Kind::working:
        case AuthStatus::Kind::pendingEmailConfirmation:
        case AuthStatus::Kind::waitingForBrowser:
            break;
    }
    return MenuLayout::signIn;
}

MenuPanelContent menuPanelContent(const MenuPanelInputs& inputs) {
    MenuPanelContent content;
    content.layout = menuLayout(inputs.status);
    if (content.layout == MenuLayout::signedIn) {
        content.rows = signedInRows(inputs);
        return content;
    }
    // Before anyone is signed in there is nothing to dictate with, so only set-up and quit are
    // offered beside the account's place.
    MenuRow top;
    // The top row carries only its kind; its label, action and texts stay at their defaults.
    top.kind =
        content.layout == MenuLayout::loading ? MenuRowKind::progress : MenuRowKind::signInPanel;
    content.rows = {
        std::move(top),
        divider(),
        command(MenuPanelModel::kSetUpLabel, MenuAction::showOnboarding),
        command(MenuPanelModel::kQuitLabel, MenuAction::quit, MenuPanelModel::kQuitShortcut),
    };
    return content;
}

// The checks run in order of priority: recording wins over transcribing, so a new dictation begun
// while the last is still being transcribed reads "Listening…". Only when neither applies does the
// provider's state count, and for notReady and error its own message is the line.
std::string dictationStatusLine(const RecordingState& recording, bool isTranscribing,
                                const ProviderStatus& provider) {
    // What the user is doing right now outranks the provider's standing state.
    if (recording.isRecording()) {
        return "Listening…";
    }
    if (isTranscribing) {
        return "Transcribing…";
    }
    switch (provider.kind()) {
        case ProviderStatus::Kind::preparing:
            return "Connecting…";
        case ProviderStatus::Kind::ready:
            return "Ready";
        case ProviderStatus::Kind::busy:
            return "Working…";
        case ProviderStatus::Kind::notReady:
        case ProviderStatus::Kind::error:
            break;
    }
    return provider.message();
}

std::string middleTruncated(std::string_view text, std::size_t maxCharacters) {
    const std::size_t count = characterCount(text);
    if (count <= maxCharacters) {
        return std::string(text);
    }
    // Without this return, the subtraction below would wrap round to a huge unsigned number.
    if (maxCharacters == 0) {
        return {};
    }
    // One character goes to the ellipsis and the odd one to the start. With a limit of 28, 27 are
    // kept: 14 from the start and 13 from the end. With a limit of 1 both parts are empty and only
    // "…" is left.
    const std::size_t kept = maxCharacters - 1;
    const std::size_t head = (kept + 1) / 2;
    const std::size_t tail = kept - head;
    std::string shortened(text.substr(0, characterOffset(text, head)));
    shortened += kEllipsis;
    shortened += text.substr(characterOffset(text, count - tail));
    return shortened;
}

Point menuPanelOrigin(const std::optional<Rect>& trayIcon, const Rect& available, Size panel) {
    // The furthest left and top positions that still fit the panel. When the panel is larger than
    // the area, the max falls back to the area's own edge, which also keeps the upper bound from
    // dropping below the lower one, something std::clamp does not allow.
    const double maxX = std::max(available.x, available.right() - panel.width);
    const double maxY = std::max(available.y, available.bottom() - panel.height);
    if (!trayIcon) {
        return {maxX, available.y};
    }
    // Compares the icon's centre with the middle of the usable area; an icon exactly on the middle
    // counts as being in the lower half.
    const bool iconAtTop =
        trayIcon->y + trayIcon->height * 0.5 < available.y + available.height * 0.5;
    // For a usable area of 1920 by 1040 at the origin, a 320 by 540 panel and a 24-pixel icon at
    // (1700, 1040), x is 1724 - 320 = 1404 and y is 1040 - 4 - 540 = 496. Both lie within the
    // limits of 1600 and 500.
    const double x = std::clamp(trayIcon->right() - panel.width, available.x, maxX);
    const double y = iconAtTop ? trayIcon->bottom() + MenuPanelModel::kGap
                               : trayIcon->y - MenuPanelModel::kGap - panel.height;
    return {x, std::clamp(y, available.y, maxY)};
}

}  // namespace talvo
