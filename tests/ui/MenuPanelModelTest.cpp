/*
 * Checks what the tray's menu panel shows for a given state: its layout, its rows and their
 * actions, the status and permission wording, the shortening of long addresses and the place of
 * the panel on the screen. Most tests start from signedIn(), where everything is granted and
 * ready, change the inputs they are about, pass them to menuPanelContent and compare the rows. For
 * that, outline flattens rows to text, using the two name functions for the enums, while first and
 * permissionBlock pick out the rows a test needs.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "runtime/PlatformWords.h"
#include "ui/DesktopWords.h"
#include "ui/MenuPanelModel.h"

namespace talvo {
namespace {

// Spells an action as its enumerator so that expected rows can be written as text. An action
// without a case comes out as "?", so a new one needs its case here before an expected row can
// name it.
std::string name(MenuAction action) {
    switch (action) {
        case MenuAction::none:
            return "";
        case MenuAction::signOut:
            return "signOut";
        case MenuAction::requestMicrophone:
            return "requestMicrophone";
        case MenuAction::openAccessibilitySettings:
            return "openAccessibilitySettings";
        case MenuAction::requestInputMonitoring:
            return "requestInputMonitoring";
        case MenuAction::installHotkeyListener:
            return "installHotkeyListener";
        case MenuAction::showOnboarding:
            return "showOnboarding";
        case MenuAction::openSettings:
            return "openSettings";
        case MenuAction::checkForUpdates:
            return "checkForUpdates";
        case MenuAction::quit:
            return "quit";
        case MenuAction::openWebsite:
            return "openWebsite";
        case MenuAction::copyRecent:
            return "copyRecent";
        case MenuAction::openHistory:
            return "openHistory";
        case MenuAction::pasteLastDictation:
            return "pasteLastDictation";
    }
    return "?";
}

// The kind opens each line of outline, and first uses it to say which row was missing.
std::string name(MenuRowKind kind) {
    switch (kind) {
        case MenuRowKind::progress:
            return "progress";
        case MenuRowKind::signInPanel:
            return "signInPanel";
        case MenuRowKind::account:
            return "account";
        case MenuRowKind::dictation:
            return "dictation";
        case MenuRowKind::permission:
            return "permission";
        case MenuRowKind::link:
            return "link";
        case MenuRowKind::command:
            return "command";
        case MenuRowKind::divider:
            return "divider";
        case MenuRowKind::footer:
            return "footer";
        case MenuRowKind::recent:
            return "recent";
    }
    return "?";
}

// One line per row: "kind label | detail [actionLabel] -> action (shortcut)", parts left out
// when empty, and "disabled" when the row is.
std::vector<std::string> outline(const std::vector<MenuRow>& rows) {
    std::vector<std::string> lines;
    for (const MenuRow& row : rows) {
        // The kind is the one part that is never left out: a divider is just "divider", while a
        // fuller row reads "command Settings… -> openSettings (Ctrl+,)".
        std::string line = name(row.kind);
        if (!row.label.empty()) {
            line += " " + row.label;
        }
        if (!row.detail.empty()) {
            line += " | " + row.detail;
        }
        if (!row.actionLabel.empty()) {
            line += " [" + row.actionLabel + "]";
        }
        if (row.action != MenuAction::none) {
            line += " -> " + name(row.action);
        }
        if (!row.shortcut.empty()) {
            line += " (" + row.shortcut + ")";
        }
        if (!row.enabled) {
            line += " disabled";
        }
        lines.push_back(line);
    }
    return lines;
}

// The state in which no permission is missing. Recent dictations, lastHasText, the recording
// state, the words and the website keep their defaults, and tests rely on that: the layout test
// expects no recent rows and a disabled paste command.
MenuPanelInputs signedIn() {
    MenuPanelInputs in;
    in.status = AuthStatus::signedIn();
    in.email = "ana@example.com";
    in.provider = ProviderStatus::ready();
    in.microphone = MicrophoneAuthorization::authorized;
    in.accessibility = true;
    in.inputMonitoring = true;
    in.hotkeyActive = true;
    in.chordText = "Fn or Control+Alt";
    in.version = "1.4";
    in.build = "57";
    return in;
}

// Returns a reference into content, so content must outlive its use. Reading it within one
// expression on a temporary works, but a test that keeps the row must copy it. When no row has the
// kind, the test is marked failed and carries on with an empty row.
const MenuRow& first(const MenuPanelContent& content, MenuRowKind kind) {
    const auto found = std::find_if(content.rows.begin(), content.rows.end(),
                                    [kind](const MenuRow& row) { return row.kind == kind; });
    if (found == content.rows.end()) {
        // Static, so that the returned reference stays valid after the function ends.
        static const MenuRow none;
        ADD_FAILURE() << "no " << name(kind) << " row";
        return none;
    }
    return *found;
}

// The permission rows and the install link, one line each.
std::vector<std::string> permissionBlock(const MenuPanelContent& content) {
    std::vector<std::string> lines;
    for (const MenuRow& row : content.rows) {
        // The link is collected with the permissions so that a case can show both whether the
        // install is offered and that it comes after them.
        if (row.kind == MenuRowKind::permission || row.kind == MenuRowKind::link) {
            lines.push_back(outline({row}).front());
        }
    }
    return lines;
}

TEST(MenuPanelModelTest, EachAccountStatusHasItsLayout) {
    // The rows below the top one for the statuses other than signed in. Settings, the update check
    // and the footer are absent, so a case fails if one of them appears before sign-in.
    const std::vector<std::string> beforeSignIn = {
        "divider",
        "command Set up Talvo… -> showOnboarding",
        "command Quit Talvo -> quit (Ctrl+Q)",
    };
    auto with = [&](std::string top) {
        std::vector<std::string> lines{std::move(top)};
        lines.insert(lines.end(), beforeSignIn.begin(), beforeSignIn.end());
        return lines;
    };
    struct Case {
        AuthStatus status;
        MenuLayout layout;
        std::vector<std::string> rows;
    };
    // Between cases the status alone changes; the address and the granted permissions of
    // signedIn() stay set. The cases before sign-in therefore also prove that those inputs add no
    // rows there.
    const Case cases[] = {
        {AuthStatus::unknown(), MenuLayout::loading, with("progress")},
        {AuthStatus::signedOut(), MenuLayout::signIn, with("signInPanel")},
        {AuthStatus::working(), MenuLayout::signIn, with("signInPanel")},
        {AuthStatus::pendingEmailConfirmation("ana@example.com"), MenuLayout::signIn,
         with("signInPanel")},
        {AuthStatus::signedIn(),
         MenuLayout::signedIn,
         {
             "account ana@example.com | Signed in [Sign out] -> signOut",
             "divider",
             "dictation Hold Fn or Control+Alt to dictate | Ready",
             "divider",
             "command History… -> openHistory",
             "command Paste last dictation -> pasteLastDictation disabled",
             "divider",
             "permission Microphone",
             "permission Accessibility",
             "permission Input Monitoring",
             "divider",
             "command Set up Talvo… -> showOnboarding",
             "command Settings… -> openSettings (Ctrl+,)",
             "command Check for Updates… -> checkForUpdates",
             "command Quit Talvo -> quit (Ctrl+Q)",
             "footer Talvo 1.4 (57) [talvo.app] -> openWebsite",
         }},
    };
    for (const Case& c : cases) {
        MenuPanelInputs in = signedIn();
        in.status = c.status;
        const MenuPanelContent content = menuPanelContent(in);
        EXPECT_EQ(content.layout, c.layout) << static_cast<int>(c.status.kind());
        EXPECT_EQ(outline(content.rows), c.rows) << static_cast<int>(c.status.kind());
    }
}

TEST(MenuPanelModelTest, TheLastDictationsAreOneLineEachWithCopyAndAWayToTheRest) {
    MenuPanelInputs in = signedIn();
    const double now = 1.8e9;
    const auto entry = [&](std::int64_t id, double ago, std::string text, HistoryOutcome outcome,
                           std::int64_t audio = 0) {
        HistoryEntry made;
        made.id = id;
        made.createdAt = now - ago;
        made.transcript = std::move(text);
        made.outcome = outcome;
        made.audioBytes = audio;
        return made;
    };
    in.now = now;
    // Four entries go in and three come out: the last, two days old, gets no row. The first shows
    // a line break turned into a space, the second a failed entry with audio but no words, which
    // gets a hint in place of its text.
    in.recent = {entry(4, 60, "first line\nsecond line", HistoryOutcome::pasted),
                 entry(3, 120, "", HistoryOutcome::failed, 4000),
                 entry(2, 86400, "yesterday's", HistoryOutcome::pasted),
                 entry(1, 2 * 86400, "older", HistoryOutcome::pasted)};
    std::vector<std::string> block;
    for (const MenuRow& row : menuPanelContent(in).rows) {
        // Recent rows are found by kind, but the two commands share their kind with others such as
        // Settings, so they are found by label.
        if (row.kind == MenuRowKind::recent || row.label == MenuPanelModel::kHistoryLabel ||
            row.label == MenuPanelModel::kPasteLastLabel) {
            // The id at the end ties each row to its dictation, so a Copy attached to the wrong
            // entry would show. A row whose entry is 0 gets no id.
            block.push_back(outline({row}).front() +
                            (row.entry ? " #" + std::to_string(row.entry) : ""));
        }
    }
    EXPECT_EQ(block, (std::vector<std::string>{
                         "recent first line second line | 07:59 [Copy] -> copyRecent #4",
                         // Nothing to copy yet: no button.
                         "recent Not transcribed yet — retry it in the history | 07:58 #3",
                         "recent yesterday's | Yesterday 08:00 [Copy] -> copyRecent #2",
                         "command History… -> openHistory",
                         "command Paste last dictation -> pasteLastDictation",
                     }));
    EXPECT_EQ(first(menuPanelContent(in), MenuRowKind::recent).actionName(),
              "Copy dictation from 07:59")
        << "each Copy says which dictation it copies";

    // Paste last dictation follows the whole history, not only the rows shown.
    const auto pasteLast = [](const MenuPanelInputs& inputs) {
        for (const MenuRow& row : menuPanelContent(inputs).rows) {
            if (row.action == MenuAction::pasteLastDictation) {
                return row.enabled;
            }
        }
        return false;
    };
    // In the list above, the paste command was enabled without lastHasText being set, because
    // shown entries had text. Here the one entry has none, so the flag decides.
    in.recent = {entry(3, 120, "", HistoryOutcome::failed, 4000)};
    EXPECT_FALSE(pasteLast(in));
    in.lastHasText = true;
    EXPECT_TRUE(pasteLast(in)) << "an older dictation has words";
}

TEST(MenuPanelModelTest, TheAccountRowNamesTheSessionsAddressOnOneShortLine) {
    struct Case {
        std::optional<std::string> email;
        std::string label;
    };
    // A missing address and an empty one are treated alike: the label falls back to "Signed in".
    // The long address is cut to 28 characters, 14 from the front, the ellipsis and 13 from the
    // end.
    const Case cases[] = {
        {"ana@example.com", "ana@example.com"},
        {std::nullopt, "Signed in"},
        {"", "Signed in"},
        {"alexandra.konstantinopoulou@example-university.edu", "alexandra.kons…niversity.edu"},
    };
    for (const Case& c : cases) {
        MenuPanelInputs in = signedIn();
        in.email = c.email;
        // A copy, because the content it comes from is a temporary that is gone after this
        // statement.
        const MenuRow account = first(menuPanelContent(in), MenuRowKind::account);
        EXPECT_EQ(account.label, c.label) << c.email.value_or("none");
        EXPECT_EQ(account.detail, "Signed in");
    }
}

TEST(MenuPanelModelTest, MiddleTruncationKeepsWholeCharactersAtBothEnds) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string shortened;
    };
    // The limit counts characters, not bytes, and includes the ellipsis. What remains is split
    // with the odd character going to the front: 6 leaves 5, so 3 and 2 give "abc…ij", while 5
    // leaves 4, so 2 and 2 give "ab…ij". A text exactly at the limit stays whole, a limit of 1 has
    // room for the ellipsis alone, and 0 gives nothing. An emoji here takes four bytes in UTF-8,
    // so a cut by bytes could split one.
    const Case cases[] = {
        {"", 5, ""},
        {"ana@example.com", 28, "ana@example.com"},
        {std::string(28, 'a'), 28, std::string(28, 'a')},
        {"abcdefghij", 6, "abc…ij"},
        {"abcdefghij", 5, "ab…ij"},
        {"abcdefghij", 1, "…"},
        {"abcdefghij", 0, ""},
        // Thirty bytes, but fifteen characters: short enough.
        {"ééééééééééééééé", 28, "ééééééééééééééé"},
        {"łukasz.żółtowski-brzęczyszczykiewicz@poczta.pl", 28, "łukasz.żółtows…icz@poczta.pl"},
        {"用户名很长很长的邮件地址@例子.中国", 10, "用户名很长…子.中国"},
        {"😀😀😀😀😀😀😀😀😀😀", 5, "😀😀…😀😀"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(middleTruncated(c.text, c.max), c.shortened) << c.text << " to " << c.max;
    }
}

TEST(MenuPanelModelTest, TheDictationLineNamesTheChordThisMachineUses) {
    // The list holds string literals; each becomes a std::string so that it can be joined with +
    // below.
    for (const std::string chord : {"Fn or Control+Alt", "Right Super or Control+Alt"}) {
        MenuPanelInputs in = signedIn();
        in.chordText = chord;
        EXPECT_EQ(first(menuPanelContent(in), MenuRowKind::dictation).label,
                  "Hold " + chord + " to dictate");
    }
}

TEST(MenuPanelModelTest, TheStatusLineShowsTheFirstThingThatHolds) {
    const RecordingState idle = RecordingState::idle();
    const RecordingState recording = RecordingState::recording();
    struct Case {
        RecordingState recording;
        bool transcribing;
        ProviderStatus provider;
        std::string line;
    };
    // Recording comes before transcribing, and both before the provider. The first case sets all
    // three and gives "Listening…"; the second drops the recording and gives "Transcribing…".
    // After that the provider decides, with its own message for notReady and error, and a progress
    // of 0.4 leaves "Connecting…" unchanged.
    const Case cases[] = {
        {recording, true, ProviderStatus::error("Server unreachable"), "Listening…"},
        {idle, true, ProviderStatus::error("Server unreachable"), "Transcribing…"},
        {idle, false, ProviderStatus::preparing(), "Connecting…"},
        {idle, false, ProviderStatus::preparing(0.4), "Connecting…"},
        {idle, false, ProviderStatus::ready(), "Ready"},
        {idle, false, ProviderStatus::busy(), "Working…"},
        {idle, false, ProviderStatus::notReady("Sign in to dictate"), "Sign in to dictate"},
        {idle, false, ProviderStatus::error("Server unreachable"), "Server unreachable"},
        // A microphone that failed to start is not recording.
        {RecordingState::error("No input device"), false, ProviderStatus::ready(), "Ready"},
    };
    for (const Case& c : cases) {
        // Checked on the function alone and then through the panel, so a panel that handed over
        // the wrong inputs would fail too.
        EXPECT_EQ(dictationStatusLine(c.recording, c.transcribing, c.provider), c.line) << c.line;
        MenuPanelInputs in = signedIn();
        in.recording = c.recording;
        in.isTranscribing = c.transcribing;
        in.provider = c.provider;
        EXPECT_EQ(first(menuPanelContent(in), MenuRowKind::dictation).detail, c.line);
    }
}

TEST(MenuPanelModelTest, MissingPermissionsOfferAGrantAndTheListenerItsInstall) {
    using Mic = MicrophoneAuthorization;
    const std::string micOk = "permission Microphone";
    const std::string micGrant = "permission Microphone [Grant] -> requestMicrophone";
    const std::string axOk = "permission Accessibility";
    const std::string axGrant = "permission Accessibility [Grant] -> openAccessibilitySettings";
    const std::string imOk = "permission Input Monitoring";
    const std::string imGrant = "permission Input Monitoring [Grant] -> requestInputMonitoring";
    const std::string install = "link Install hotkey listener -> installHotkeyListener";
    struct Case {
        Mic microphone;
        bool accessibility;
        bool inputMonitoring;
        bool hotkeyActive;
        std::vector<std::string> rows;
    };
    // The install link needs two things at once: an inactive listener and Accessibility granted.
    // The last case has an inactive listener too, but without Accessibility it lists three grants
    // and no link. A microphone not yet asked for and a denied one give the same row.
    const Case cases[] = {
        {Mic::authorized, true, true, true, {micOk, axOk, imOk}},
        {Mic::authorized, true, true, false, {micOk, axOk, imOk, install}},
        // The listener cannot be installed without Accessibility, so it is not offered.
        {Mic::authorized, false, true, false, {micOk, axGrant, imOk}},
        {Mic::notDetermined, true, true, true, {micGrant, axOk, imOk}},
        {Mic::denied, true, true, true, {micGrant, axOk, imOk}},
        // Nothing to grant: no microphone can be had, and the row says so.
        {Mic::restricted,
         true,
         true,
         true,
         {"permission Microphone | " + PlatformWords::mac().microphoneUnavailable +
              " [Grant] -> requestMicrophone",
          axOk, imOk}},
        {Mic::authorized, true, false, true, {micOk, axOk, imGrant}},
        {Mic::denied, false, false, false, {micGrant, axGrant, imGrant}},
    };
    // The loop below picks the expected icon by the row's action, not by the inputs. That works
    // because in these cases a missing permission always has an action. It would not hold for the
    // Wayland test, where a paste that reaches no window has no action although accessibility is
    // false.
    const PanelIcon granted{PanelIcon::kPermissionGranted, PanelIcon::Tint::green};
    const PanelIcon missing{PanelIcon::kPermissionMissing, PanelIcon::Tint::orange};
    for (const Case& c : cases) {
        MenuPanelInputs in = signedIn();
        in.microphone = c.microphone;
        in.accessibility = c.accessibility;
        in.inputMonitoring = c.inputMonitoring;
        in.hotkeyActive = c.hotkeyActive;
        const MenuPanelContent content = menuPanelContent(in);
        EXPECT_EQ(permissionBlock(content), c.rows);
        for (const MenuRow& row : content.rows) {
            if (row.kind == MenuRowKind::permission) {
                EXPECT_EQ(row.icon, row.action == MenuAction::none ? granted : missing)
                    << row.label;
                // The mark alone says whether it is granted: a screen reader must say so too.
                EXPECT_EQ(row.icon->spokenName(),
                          row.action == MenuAction::none ? "Granted" : "Not granted");
                EXPECT_EQ(row.icon->glyph(), row.action == MenuAction::none ? "✓" : "!");
                // Adding the label, as in "Grant Microphone", lets several Grant buttons be told
                // apart by name.
                EXPECT_EQ(row.actionName(), row.actionLabel + " " + row.label);
            }
        }
    }
}

TEST(MenuPanelModelTest, OnWaylandTheRowsSayHowTheKeysAndThePasteReachTalvo) {
    using P = PasteRoute;
    using C = ChordSource;
    struct Case {
        DesktopReach reach;
        bool accessibility;
        bool inputMonitoring;
        std::string dictation;
        std::vector<std::string> rows;
    };
    const std::string micOk = "permission Microphone";
    // The inputs are the same two flags under other names: accessibility drives "Paste into apps"
    // and inputMonitoring drives "Keyboard shortcuts". On sway the missing shortcuts lead to
    // onboarding instead of a permission request. No install link is expected, since hotkeyActive
    // stays true from signedIn().
    const Case cases[] = {
        {{DesktopKind::sway, C::compositorBindings, P::virtualKeyboard,
          ClipboardRoute::dataControl},
         true,
         false,
         "dictation Hold Fn or Control+Alt to dictate",
         {micOk, "permission Paste into apps",
          "permission Keyboard shortcuts | Add Talvo's lines to sway's configuration [Set up] -> "
          "showOnboarding"}},
        {{DesktopKind::gnome, C::holdCommands, P::gnomeRemoteDesktop,
          ClipboardRoute::gnomeRemoteDesktop},
         true,
         true,
         "dictation Press your Talvo shortcut to dictate",
         {micOk, "permission Paste into apps", "permission Keyboard shortcuts"}},
        // A paste that reaches some windows says which; one that reaches none offers nothing.
        {{DesktopKind::otherWayland, C::holdCommands, P::x11ApplicationsOnly,
          ClipboardRoute::x11ApplicationsOnly},
         true,
         true,
         "dictation Press your Talvo shortcut to dictate",
         {micOk, "permission Paste into apps | X11 apps only", "permission Keyboard shortcuts"}},
        {{DesktopKind::otherWayland, C::holdCommands, P::none, ClipboardRoute::x11ApplicationsOnly},
         false,
         true,
         "dictation Press your Talvo shortcut to dictate",
         {micOk, "permission Paste into apps", "permission Keyboard shortcuts"}},
    };
    for (const Case& c : cases) {
        MenuPanelInputs in = signedIn();
        // The words decide whether the chord is named at all: chordText is set in every case, yet
        // the holdCommands ones speak of "your Talvo shortcut".
        in.words = desktopWords(c.reach);
        in.accessibility = c.accessibility;
        in.inputMonitoring = c.inputMonitoring;
        const MenuPanelContent content = menuPanelContent(in);
        // Compared by its start, because the status follows the label, as in " | Ready", and is
        // not part of the case. substr stops at the end of the text, so a shorter line fails the
        // comparison instead of throwing.
        EXPECT_EQ(
            outline({first(content, MenuRowKind::dictation)}).front().substr(0, c.dictation.size()),
            c.dictation);
        EXPECT_EQ(permissionBlock(content), c.rows);
    }
}

TEST(MenuPanelModelTest, TheFooterNamesTheVersionAndBuild) {
    EXPECT_EQ(MenuPanelModel::footer("1.4", "57"), "Talvo 1.4 (57)");
    // A missing version or build turns into "?" separately, and the other part is still shown.
    EXPECT_EQ(MenuPanelModel::footer(std::nullopt, "57"), "Talvo ? (57)");
    EXPECT_EQ(MenuPanelModel::footer("1.4", std::nullopt), "Talvo 1.4 (?)");
}

TEST(MenuPanelModelTest, TheFooterLinksToTheWebsite) {
    MenuPanelInputs in = signedIn();
    EXPECT_EQ(menuPanelContent(in).rows.back().url, "https://talvo.app");

    in.version = std::nullopt;
    in.websiteURL = "https://staging.talvo.app/welcome";
    in.websiteLabel = "staging.talvo.app";
    // Copied out of the temporary content before it goes. The button shows websiteLabel while url
    // carries the full address, so the path does not appear in the row's text.
    const MenuRow footer = menuPanelContent(in).rows.back();
    EXPECT_EQ(outline({footer}).front(), "footer Talvo ? (57) [staging.talvo.app] -> openWebsite");
    EXPECT_EQ(footer.url, "https://staging.talvo.app/welcome");
}

TEST(MenuPanelModelTest, ThePanelHangsFromTheTrayIconInsideTheUsableArea) {
    // A 1920 × 1080 screen whose top 24 pixels are a panel holding the tray.
    const Rect available{0, 24, 1920, 1056};
    const Size panel{300, 160};
    struct Case {
        const char* what;
        std::optional<Rect> icon;
        Point origin;
    };
    // The right edges of icon and panel line up, with a gap of 4 below the icon: 1880 + 24 - 300 =
    // 1604 and 24 + 4 = 28. Then x is kept inside the area: 10 + 24 - 300 is negative and becomes
    // 0, and 1900 + 24 - 300 = 1624 becomes 1920 - 300 = 1620. An icon at the bottom leaves no
    // room below, so the panel goes above it, at 1056 - 4 - 160 = 892. Without an icon it takes
    // the top right corner of the area, with no gap.
    const Case cases[] = {
        {"tray at the top right", Rect{1880, 0, 24, 24}, {1604, 28}},
        {"tray at the top left", Rect{10, 0, 24, 24}, {0, 28}},
        {"tray at the bottom", Rect{1500, 1056, 24, 24}, {1224, 892}},
        {"icon at the far right edge", Rect{1900, 0, 24, 24}, {1620, 28}},
        {"no tray", std::nullopt, {1620, 24}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(menuPanelOrigin(c.icon, available, panel), c.origin) << c.what;
    }
}

}  // namespace
}  // namespace talvo
