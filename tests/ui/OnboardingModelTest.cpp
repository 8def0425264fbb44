/*
 * Checks what the onboarding window shows without opening a window or asking the system for a
 * permission. A test describes the account, the grants, the typed fields and the desktop's wording
 * as plain values, passes them to onboardingContent, and compares the returned cards with literal
 * expectations. The helpers build signed-in inputs, find a card by its step and unpack its body
 * with std::get, so a body of the wrong kind fails its test by throwing. Many tests are tables
 * whose rows carry a text streamed into the failure message, since one loop checks them all.
 */
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "ui/DesktopWords.h"
#include "ui/OnboardingModel.h"

namespace talvo::testing {
namespace {

using Kind = OnboardingAction::Kind;
using Mic = MicrophoneAuthorization;
using Step = OnboardingStep;

constexpr std::string_view kOpen = "arrow.up.right.square";

// Leaving the argument out gives a session with an address, while passing std::nullopt gives a
// session without one. The account card test relies on that difference.
Session session(std::optional<std::string> email = "ada@example.com") {
    return Session{"token", Uuid{}, std::move(email)};
}

// The two flags are plain booleans in the order Accessibility, Input Monitoring, so swapping them
// at a call still compiles. Inputs not named here, such as lastError and keysSnippet, keep their
// defaults, and a test that needs them sets them on the returned value.
OnboardingInputs signedIn(Mic microphone, bool accessibility, bool inputMonitoring) {
    return {.status = AuthStatus::signedIn(),
            .session = session(),
            .microphone = microphone,
            .accessibility = accessibility,
            .inputMonitoring = inputMonitoring};
}

// Returns a reference into content.cards, so the content must outlive its use. When the content is
// a temporary, the callers copy the card or its body within the same expression.
const OnboardingCard& cardFor(const OnboardingContent& content, Step step) {
    for (const OnboardingCard& card : content.cards) {
        if (card.step == step) {
            return card;
        }
    }
    // Throwing makes a missing card fail the test with the step it wanted, where a null result
    // would need a check at each call. The number printed is the enumerator's value, not the "Step
    // N" label on the card.
    throw std::runtime_error("no card for step " + std::to_string(static_cast<int>(step)));
}

// Returns the form by value so that it survives the temporary content callers pass in. Once a
// session is held the account card carries OnboardingSignedIn instead, and std::get would throw
// here.
OnboardingSignInForm formOf(const OnboardingContent& content) {
    return std::get<OnboardingSignInForm>(cardFor(content, Step::account).body);
}

// The spans written as the window's texts are: bold between double asterisks.
std::string marked(const std::vector<TextSpan>& spans) {
    // A bold "Hold Fn" followed by a plain ", speak" becomes "**Hold Fn**, speak". Two bold spans
    // side by side would give four asterisks between them, so the comparison also pins where the
    // text is split into spans.
    std::string text;
    for (const TextSpan& span : spans) {
        text += span.bold ? "**" + span.text + "**" : span.text;
    }
    return text;
}

TEST(OnboardingModelTest, CardsAndCheckMarksFollowTheSessionAndTheGrants) {
    // The index ties everything together: position i in steps, symbols, titles and a row's done
    // list describes the same card, numbered i + 1 on screen.
    const std::array<Step, 5> steps = {Step::account, Step::microphone, Step::accessibility,
                                       Step::inputMonitoring, Step::gestures};
    const std::array<std::string_view, 5> symbols = {
        "person.crop.circle", "mic.fill", "hand.tap.fill", "keyboard", "checkmark.seal.fill"};
    // One entry fewer than steps, because the title of the gestures card depends on whether
    // everything is done and is checked separately below.
    const std::array<std::string_view, 4> titles = {
        "Sign in", "Allow the microphone", "Allow Accessibility", "Allow Input Monitoring"};
    OnboardingInputs signingOut = signedIn(Mic::authorized, true, true);
    // The status says an action is running while the session is still there. The matching row
    // expects all five cards, which shows that the session, not the signed-in status, decides what
    // appears.
    signingOut.status = AuthStatus::working();

    struct Case {
        const char* what;
        OnboardingInputs inputs;
        // Holds one entry per expected card, so its length is an expectation too. {false} means
        // the account card stands alone, which is what each row without a session expects, even
        // the one with every grant.
        std::vector<bool> done;
    };
    // Restricted and denied both leave the microphone card undone. The rows with one missing grant
    // show that a gap in the middle leaves the other cards ticked but keeps the last one open.
    const Case cases[] = {
        {"account not known yet", {}, {false}},
        {"signed out with every grant",
         {.status = AuthStatus::signedOut(),
          .microphone = Mic::authorized,
          .accessibility = true,
          .inputMonitoring = true},
         {false}},
        {"signing in", {.status = AuthStatus::working()}, {false}},
        {"waiting for the confirmation link",
         {.status = AuthStatus::pendingEmailConfirmation("ada@example.com")},
         {false}},
        {"signed in, nothing granted",
         signedIn(Mic::notDetermined, false, false),
         {true, false, false, false, false}},
        {"microphone restricted",
         signedIn(Mic::restricted, true, true),
         {true, false, true, true, false}},
        {"microphone denied",
         signedIn(Mic::denied, true, false),
         {true, false, true, false, false}},
        {"only Accessibility missing",
         signedIn(Mic::authorized, false, true),
         {true, true, false, true, false}},
        {"only Input Monitoring missing",
         signedIn(Mic::authorized, true, false),
         {true, true, true, false, false}},
        {"everything granted",
         signedIn(Mic::authorized, true, true),
         {true, true, true, true, true}},
        {"signing out, the session still held", signingOut, {true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        const OnboardingContent content = onboardingContent(c.inputs, {}, {});
        // A row counts as complete when it has five cards and the last is ticked. The size is
        // tested first, so {false} gives false from its length of 1 without its last entry being
        // consulted.
        const bool complete = c.done.size() == 5 && c.done.back();
        EXPECT_EQ(content.complete, complete) << c.what;
        // onboardingComplete answers from the inputs alone, without building cards. It has to
        // agree with content.complete, or two callers could disagree about whether onboarding is
        // over.
        EXPECT_EQ(onboardingComplete(c.inputs), complete) << c.what;
        // Must be an ASSERT: the loop below runs over content.cards and indexes c.done, which
        // would be read past its end if there were more cards than expected. A failure leaves the
        // whole test, so later rows are not run.
        ASSERT_EQ(content.cards.size(), c.done.size()) << c.what;
        for (std::size_t i = 0; i < content.cards.size(); ++i) {
            const OnboardingCard& card = content.cards[i];
            const std::string where = std::string(c.what) + ", card " + std::to_string(i + 1);
            EXPECT_EQ(card.step, steps[i]) << where;
            EXPECT_EQ(card.stepLabel, "Step " + std::to_string(i + 1)) << where;
            EXPECT_EQ(card.done, c.done[i]) << where;
            // A finished card gives up its own symbol and number. In the "microphone denied" row,
            // card 2 keeps "mic.fill" and the badge "2", while card 3 shows "checkmark" and "✓".
            EXPECT_EQ(card.symbol, c.done[i] ? "checkmark" : symbols[i]) << where;
            EXPECT_EQ(card.badgeText(), c.done[i] ? "✓" : std::to_string(i + 1)) << where;
            if (i < titles.size()) {
                EXPECT_EQ(card.title, titles[i]) << where;
            }
        }
        // With the account card alone there is no gestures body at the end, and the std::get below
        // would throw.
        if (content.cards.size() < 5) {
            continue;
        }
        const OnboardingCard& last = content.cards.back();
        const auto& gestures = std::get<OnboardingGesturesBody>(last.body);
        EXPECT_EQ(last.title, complete ? "You're all set" : "Almost there") << c.what;
        EXPECT_EQ(last.caption, complete
                                    ? "Here's how to dictate, anywhere you can type:"
                                    : "Finish the steps above — then here's how dictation works:")
            << c.what;
        // The action is Kind::finish in both cases and just the label changes, so the window can
        // be closed with steps still open. The extra parentheses keep the commas inside the braces
        // from being read as macro argument separators.
        EXPECT_EQ(gestures.finish,
                  (OnboardingButton{complete ? "Start using Talvo" : "Close", {Kind::finish}}))
            << c.what;
    }
}

TEST(OnboardingModelTest, EachPermissionCardOffersWhatItsGrantStillNeeds) {
    // Expected for a permission already granted. The rows compare whole bodies, so a button or
    // note left behind after the grant would fail them.
    const OnboardingPermissionBody nothing{};
    // While the microphone has not been asked for, the button requests it directly. After a
    // refusal the expected action changes to opening the settings, so the two states differ in
    // action as well as in label.
    const OnboardingButton allowMicrophone{
        "Allow microphone", {Kind::requestMicrophone}, true, "mic.fill"};
    // Shared by the denied and the restricted rows, which must look the same to the user.
    const OnboardingPermissionBody microphoneDeclined{
        OnboardingButton{"Open System Settings", {Kind::openMicrophoneSettings}, true, kOpen},
        "Microphone access was declined earlier. Turn it on for Talvo under Privacy & Security → "
        "Microphone."};
    const OnboardingPermissionBody accessibilityMissing{
        OnboardingButton{
            "Open Accessibility settings", {Kind::openAccessibilitySettings}, true, kOpen},
        "Find Talvo in the list and switch it on."};
    const OnboardingPermissionBody inputMonitoringMissing{
        OnboardingButton{"Allow Input Monitoring", {Kind::requestInputMonitoring}, true, kOpen},
        "After you switch this on, macOS asks you to quit and reopen Talvo — that's expected. "
        "Reopen it and this window picks up where you left off."};

    // Starts from the default wording and replaces texts alone. The rows using it still expect the
    // same action kinds and the same symbol, so a desktop can rename a button without changing
    // what it triggers. The Input Monitoring label is not replaced, and its row accordingly
    // expects the default label beside the new note.
    OnboardingWording desktop;
    desktop.words.microphoneSettingsLabel = "Open Sound Settings";
    desktop.words.microphoneDeclinedNote = "No microphone could be opened.";
    desktop.words.accessibilitySettingsLabel = "Check again";
    desktop.words.accessibilityNote = "Talvo pastes through XTest.";
    desktop.words.inputMonitoringNote = "Talvo listens to raw key events.";

    struct Case {
        const char* what;
        OnboardingInputs inputs;
        // An empty wording stands for the Mac's texts, which are the defaults.
        OnboardingWording wording;
        // Just this card is examined in a row, so the other grants are free to vary. The "granted"
        // rows use that: the microphone is granted with both others missing, and its body must
        // still be empty, since a card answers for its own grant.
        Step step;
        OnboardingPermissionBody body;
    };
    const Case cases[] = {
        {"microphone not asked yet",
         signedIn(Mic::notDetermined, true, true),
         {},
         Step::microphone,
         {allowMicrophone, std::nullopt}},
        {"microphone denied",
         signedIn(Mic::denied, true, true),
         {},
         Step::microphone,
         microphoneDeclined},
        {"microphone restricted, as denied",
         signedIn(Mic::restricted, true, true),
         {},
         Step::microphone,
         microphoneDeclined},
        {"microphone granted",
         signedIn(Mic::authorized, false, false),
         {},
         Step::microphone,
         nothing},
        {"Accessibility missing",
         signedIn(Mic::authorized, false, true),
         {},
         Step::accessibility,
         accessibilityMissing},
        {"Accessibility granted",
         signedIn(Mic::denied, true, false),
         {},
         Step::accessibility,
         nothing},
        {"Input Monitoring missing",
         signedIn(Mic::authorized, true, false),
         {},
         Step::inputMonitoring,
         inputMonitoringMissing},
        {"Input Monitoring granted",
         signedIn(Mic::denied, false, true),
         {},
         Step::inputMonitoring,
         nothing},
        {"another desktop's microphone words",
         signedIn(Mic::denied, true, true),
         desktop,
         Step::microphone,
         {OnboardingButton{"Open Sound Settings", {Kind::openMicrophoneSettings}, true, kOpen},
          "No microphone could be opened."}},
        {"another desktop's Accessibility words",
         signedIn(Mic::authorized, false, true),
         desktop,
         Step::accessibility,
         {OnboardingButton{"Check again", {Kind::openAccessibilitySettings}, true, kOpen},
          "Talvo pastes through XTest."}},
        {"another desktop's Input Monitoring words",
         signedIn(Mic::authorized, true, false),
         desktop,
         Step::inputMonitoring,
         {OnboardingButton{"Allow Input Monitoring", {Kind::requestInputMonitoring}, true, kOpen},
          "Talvo listens to raw key events."}},
    };
    for (const Case& c : cases) {
        const OnboardingContent content = onboardingContent(c.inputs, {}, c.wording);
        EXPECT_EQ(std::get<OnboardingPermissionBody>(cardFor(content, c.step).body), c.body)
            << c.what;
    }
}

TEST(OnboardingModelTest, WhereTheUserSetsTheKeysUpTheCardShowsWhatToCopyUntilTheyAreHeard) {
    // On this desktop the chord arrives through bindings in the compositor's configuration. The
    // card therefore has a text to copy where other desktops have a button.
    const DesktopReach sway{DesktopKind::sway, ChordSource::compositorBindings,
                            PasteRoute::virtualKeyboard, ClipboardRoute::dataControl};
    const OnboardingWording wording =
        OnboardingWording::forDesktop(desktopWords(sway), "Control+Alt");
    OnboardingInputs inputs = signedIn(Mic::authorized, true, false);
    // The text has to reach both the visible snippet and the copy action unchanged, including the
    // line break at its end.
    inputs.keysSnippet = "bindsym --no-repeat Control+Alt_L nop talvo-press\n";

    // Copies the card, because the content it is taken from is a temporary that ends with this
    // statement.
    const OnboardingCard missing =
        cardFor(onboardingContent(inputs, {}, wording), Step::inputMonitoring);
    EXPECT_EQ(missing.title, "Add Talvo's keys to sway");
    const auto& body = std::get<OnboardingPermissionBody>(missing.body);
    EXPECT_EQ(body.button, std::nullopt) << "nothing to press: Talvo hears the bindings fire";
    EXPECT_EQ(body.snippet, inputs.keysSnippet);
    // Stops the test before the lines below dereference an empty optional.
    ASSERT_TRUE(body.copy.has_value());
    EXPECT_EQ(body.copy->label, "Copy");
    EXPECT_EQ(body.copy->action.kind, Kind::copy);
    EXPECT_EQ(body.copy->action.text, inputs.keysSnippet);

    // keysSnippet stays set, so the empty body expected below comes from the grant and not from
    // there being nothing to copy.
    inputs.inputMonitoring = true;
    const OnboardingCard heard =
        cardFor(onboardingContent(inputs, {}, wording), Step::inputMonitoring);
    EXPECT_TRUE(heard.done);
    EXPECT_EQ(std::get<OnboardingPermissionBody>(heard.body), OnboardingPermissionBody{});
}

TEST(OnboardingModelTest, APasteThatReachesSomeWindowsOrNoneSaysWhatTheUserCanDo) {
    // Varies the paste route and the Accessibility grant and holds the rest fixed, so differences
    // between the three bodies come from those two. It returns the body by value because the
    // content is local to the lambda.
    const auto pasteBody = [](PasteRoute paste, bool granted) {
        const DesktopReach reach{DesktopKind::otherWayland, ChordSource::holdCommands, paste,
                                 ClipboardRoute::x11ApplicationsOnly};
        const OnboardingContent content =
            onboardingContent(signedIn(Mic::authorized, granted, true), {},
                              OnboardingWording::forDesktop(desktopWords(reach), "Control+Alt"));
        return std::get<OnboardingPermissionBody>(cardFor(content, Step::accessibility).body);
    };
    const std::string copied =
        "Where Talvo cannot paste, your words are left on the clipboard: press Control+V to "
        "paste them.";
    // Here the grant is given and the note stays, unlike the Mac's card, whose body is empty once
    // granted. Some windows remain out of reach, so the user still needs to know about Control+V.
    const OnboardingPermissionBody partly = pasteBody(PasteRoute::x11ApplicationsOnly, true);
    EXPECT_EQ(partly.note, copied) << "done, with what it leaves to the user";
    EXPECT_EQ(partly.button, std::nullopt);
    // The same note is expected with the grant missing. A route that cannot paste at all has
    // nothing a button could turn on.
    const OnboardingPermissionBody none = pasteBody(PasteRoute::none, false);
    EXPECT_EQ(none.note, copied);
    EXPECT_EQ(none.button, std::nullopt) << "there is nothing to grant it with";
    // Through the portal pasting can be granted, so of the three routes this one brings a button,
    // under a label of its own.
    const OnboardingPermissionBody portal = pasteBody(PasteRoute::remoteDesktopPortal, false);
    ASSERT_TRUE(portal.button.has_value());
    EXPECT_EQ(portal.button->label, "Allow pasting");
}

TEST(OnboardingModelTest, AShortcutOfTheDesktopsOwnDictatesWithOneGesture) {
    const DesktopReach gnome{DesktopKind::gnome, ChordSource::holdCommands,
                             PasteRoute::gnomeRemoteDesktop, ClipboardRoute::gnomeRemoteDesktop};
    // The chord text is passed as for other desktops, yet the sentence expected below speaks of
    // "your Talvo shortcut" and does not name Control+Alt.
    const OnboardingContent content =
        onboardingContent(signedIn(Mic::authorized, true, true), {},
                          OnboardingWording::forDesktop(desktopWords(gnome), "Control+Alt"));
    const auto& body = std::get<OnboardingGesturesBody>(cardFor(content, Step::gestures).body);
    // The gesture is pressed twice, once to start and once to stop, in place of the hold and
    // release described elsewhere. The size is asserted because the next line indexes the list.
    ASSERT_EQ(body.gestures.size(), 1U);
    EXPECT_EQ(marked(body.gestures[0].text),
              "**Press your Talvo shortcut**, speak, and press it again — Talvo types exactly "
              "what you said.");
}

TEST(OnboardingModelTest, PermissionCaptionsAreTheMacsUnlessTheDesktopNamesItsOwn) {
    const OnboardingInputs inputs = signedIn(Mic::notDetermined, false, false);
    const OnboardingContent mac = onboardingContent(inputs, {}, {});
    EXPECT_EQ(cardFor(mac, Step::microphone).caption,
              "Talvo records what you say only while you hold the dictation hotkey.");
    EXPECT_EQ(cardFor(mac, Step::accessibility).caption,
              "Lets Talvo detect the hotkey and paste your transcript into whatever app you're "
              "typing in.");
    EXPECT_EQ(cardFor(mac, Step::inputMonitoring).caption,
              "Lets Talvo use the Fn (🌐) key as your hotkey without it typing into the app "
              "you're in.");

    // Assigning a caption in words replaces the Mac's text on that card. The same inputs are used
    // for both contents, so the wording is the sole difference between them.
    OnboardingWording wording;
    wording.words.accessibilityCaption = "Lets Talvo paste your transcript.";
    wording.words.inputMonitoringCaption = "Lets Talvo hear the hotkey.";
    const OnboardingContent desktop = onboardingContent(inputs, {}, wording);
    EXPECT_EQ(cardFor(desktop, Step::accessibility).caption, "Lets Talvo paste your transcript.");
    EXPECT_EQ(cardFor(desktop, Step::inputMonitoring).caption, "Lets Talvo hear the hotkey.");
}

TEST(OnboardingModelTest, TheAccountCardNamesWhoIsSignedIn) {
    const OnboardingButton signOut{"Sign out", {Kind::signOut}};
    struct Case {
        const char* what;
        std::optional<std::string> email;
        AuthStatus status;
        std::string shown;
    };
    // A missing address and an empty one both fall back to "Signed in", so the card never shows a
    // blank name. The last row keeps the address and the sign-out button while signing out,
    // because the session is still held.
    const Case cases[] = {
        {"with an e-mail", "ada@example.com", AuthStatus::signedIn(), "ada@example.com"},
        {"without an e-mail", std::nullopt, AuthStatus::signedIn(), "Signed in"},
        {"with an empty e-mail", "", AuthStatus::signedIn(), "Signed in"},
        {"while signing out", "ada@example.com", AuthStatus::working(), "ada@example.com"},
    };
    for (const Case& c : cases) {
        // The grants stay at their defaults, since the account card is the one read here.
        const OnboardingInputs inputs{.status = c.status, .session = session(c.email)};
        const OnboardingContent content = onboardingContent(inputs, {}, {});
        EXPECT_EQ(std::get<OnboardingSignedIn>(cardFor(content, Step::account).body),
                  (OnboardingSignedIn{c.shown, signOut}))
            << c.what;
    }
}

TEST(OnboardingModelTest, TheFormOffersGoogleAlwaysAndShowsTheLastError) {
    struct Case {
        const char* what;
        AuthStatus status;
        std::optional<std::string> lastError;
    };
    // None of these rows has a session, which is what makes the account card hold the form.
    const Case cases[] = {
        {"account not known yet", AuthStatus::unknown(), std::nullopt},
        {"signed out after a failure", AuthStatus::signedOut(), "Invalid login credentials"},
        {"while an action runs", AuthStatus::working(), std::nullopt},
    };
    for (const Case& c : cases) {
        const OnboardingSignInForm form =
            formOf(onboardingContent({.status = c.status, .lastError = c.lastError}, {}, {}));
        EXPECT_EQ(form.google, (OnboardingButton{"Continue with Google", {Kind::signInWithGoogle}}))
            << c.what;
        // The message is passed through word for word, and without an error the field is empty, so
        // there is no leftover text to hide.
        EXPECT_EQ(form.error, c.lastError) << c.what;
        EXPECT_FALSE(form.pending) << c.what << ": no confirmation is pending";
    }
}

TEST(OnboardingModelTest, AWebSignInLeftInTheBrowserCanBeCancelledOrOvertaken) {
    // The fields hold a valid address and a six-character password, so the sign-in button's state
    // below depends on the status alone.
    const OnboardingSignInForm form = formOf(onboardingContent(
        {.status = AuthStatus::waitingForBrowser()}, {"ana@example.com", "secret"}, {}));
    EXPECT_EQ(form.browserWait, "Waiting for the browser…");
    // The Google button changes its role during the wait and becomes the way to cancel. Unlike the
    // working status, waiting for the browser does not block the e-mail buttons.
    EXPECT_EQ(form.google, (OnboardingButton{"Cancel", {Kind::cancelWebSignIn}}));
    EXPECT_TRUE(form.signIn.enabled) << "an e-mail sign-in ends the wait";

    const OnboardingSignInForm idle =
        formOf(onboardingContent({.status = AuthStatus::signedOut()}, {}, {}));
    EXPECT_EQ(idle.browserWait, std::nullopt);
}

TEST(OnboardingModelTest, SignUpAndSignInNeedAnEmailAndSixCharactersWhileNothingRuns) {
    const AuthStatus signedOut = AuthStatus::signedOut();
    struct Case {
        const char* what;
        AuthStatus status;
        std::string email;
        std::string password;
        bool enabled;
    };
    // The e-mail is trimmed before it is tested for being empty, Unicode spaces included, but the
    // password is not, so six spaces pass. Length counts characters rather than bytes: "ééééé" is
    // 5 characters in 10 bytes and fails. Nor is it UTF-16 units: three emoji are 6 units and 12
    // bytes, yet they count as 3 and fail.
    const Case cases[] = {
        {"an e-mail and six characters", signedOut, "ada@example.com", "secret", true},
        {"no e-mail", signedOut, "", "secret", false},
        {"an e-mail of spaces", signedOut, "   ", "secret", false},
        {"an e-mail of tabs and line breaks", signedOut, "\t\r\n", "secret", false},
        {"an e-mail of Unicode spaces", signedOut, "\u00A0\u3000\u2028", "secret", false},
        {"an e-mail in spaces", signedOut, "  ada@example.com\n", "secret", true},
        {"a password of 5", signedOut, "ada@example.com", "12345", false},
        {"a password of exactly 6", signedOut, "ada@example.com", "123456", true},
        {"six spaces are a password", signedOut, "ada@example.com", "      ", true},
        {"five accented letters, ten bytes", signedOut, "ada@example.com", "ééééé", false},
        {"six accented letters", signedOut, "ada@example.com", "éééééé", true},
        {"six CJK characters", signedOut, "ada@example.com", "密码密码密码", true},
        {"three emoji, twelve bytes", signedOut, "ada@example.com", "🔑🔑🔑", false},
        {"while an action runs", AuthStatus::working(), "ada@example.com", "secret", false},
        {"account not known yet", AuthStatus::unknown(), "ada@example.com", "secret", true},
        {"waiting for confirmation", AuthStatus::pendingEmailConfirmation("ada@example.com"),
         "ada@example.com", "secret", true},
    };
    for (const Case& c : cases) {
        // The rule is checked on its own and again through both buttons, so the form cannot drift
        // from canSubmit.
        EXPECT_EQ(canSubmit(c.status, c.email, c.password), c.enabled) << c.what;
        const OnboardingSignInForm form = formOf(onboardingContent(
            {.status = c.status}, {.email = c.email, .password = c.password}, {}));
        EXPECT_EQ(form.signUp.enabled, c.enabled) << c.what;
        EXPECT_EQ(form.signIn.enabled, c.enabled) << c.what;
        // Google needs neither field, so its button stays enabled in every row, even while an
        // action runs.
        EXPECT_TRUE(form.google.enabled) << c.what;
    }
}

TEST(OnboardingModelTest, TheFormSendsTheTrimmedEmailAndThePasswordAsTyped) {
    // The e-mail has a line break in front and an ideographic space and a tab behind, and all of
    // them must go. Spaces in the password are part of the password, so removing them would send a
    // different one.
    const OnboardingFields fields{.email = " \n ada@example.com\u3000\t",
                                  .password = " pass word "};
    const OnboardingSignInForm form =
        formOf(onboardingContent({.status = AuthStatus::signedOut()}, fields, {}));
    EXPECT_EQ(form.signUp,
              (OnboardingButton{"Sign up", {Kind::signUp, "ada@example.com", " pass word "}}));
    EXPECT_EQ(form.signIn,
              (OnboardingButton{"Sign in", {Kind::signIn, "ada@example.com", " pass word "}}));
}

TEST(OnboardingModelTest, APendingConfirmationOffersAResendToThePendingAddress) {
    const OnboardingInputs inputs{.status = AuthStatus::pendingEmailConfirmation("ada@example.com"),
                                  .lastError = "Email rate limit exceeded"};
    // The field may hold something else by now; the link went to the pending address.
    const OnboardingSignInForm form =
        formOf(onboardingContent(inputs, {.email = "bob@example.com", .password = "secret"}, {}));
    ASSERT_TRUE(form.pending);
    EXPECT_EQ(form.pending->note,
              "We sent a confirmation link to ada@example.com. Click it, then sign in below.");
    EXPECT_EQ(form.pending->resend,
              (OnboardingButton{"Resend email", {Kind::resendConfirmation, "ada@example.com"}}));
    // Signing in uses the field, so the two buttons on the same form act on different addresses
    // here.
    EXPECT_EQ(form.signIn.action, (OnboardingAction{Kind::signIn, "bob@example.com", "secret"}));
    EXPECT_EQ(form.error, "Email rate limit exceeded");
}

TEST(OnboardingModelTest, AResendRemovesTheNoticeAndShowsItAgainOnlyWhenAccepted) {
    OnboardingInputs inputs{.status = AuthStatus::pendingEmailConfirmation("ada@example.com")};
    OnboardingFields fields;
    // Captures by reference and rebuilds the content at each call, so later changes to fields or
    // inputs show up. It tells three results apart: the notice text, std::nullopt for a pending
    // block without a notice, and the marker string for no block at all.
    const auto notice = [&] {
        const std::optional<OnboardingPendingConfirmation> pending =
            formOf(onboardingContent(inputs, fields, {})).pending;
        return pending ? pending->resendNotice : std::optional<std::string>("<no pending block>");
    };
    EXPECT_EQ(notice(), std::nullopt);

    // A request is reported in two steps, started and then finished with whether it was accepted.
    // Starting clears the earlier notice and an accepted finish sets it.
    fields.resendStarted();
    fields.resendFinished(true);
    EXPECT_EQ(notice(), "Sent — check your inbox.");

    fields.resendStarted();
    EXPECT_EQ(notice(), std::nullopt) << "gone while the next request is out";
    fields.resendFinished(false);
    EXPECT_EQ(notice(), std::nullopt) << "a refusal does not bring it back";

    fields.resendStarted();
    fields.resendFinished(true);
    EXPECT_EQ(notice(), "Sent — check your inbox.");
    // The fields still record an accepted resend at this point. Only the status changes, which
    // shows that the notice belongs to the pending block and disappears with it.
    inputs.status = AuthStatus::signedOut();
    EXPECT_EQ(notice(), "<no pending block>") << "the notice shows only beside a pending link";
}

TEST(OnboardingModelTest, TheGesturesNameTheChordThisMachineUses) {
    // The endings are the same for every chord, so the table below spells out the part that
    // changes.
    const std::string dictate = ", speak, release — Talvo types exactly what you said.";
    const std::string instruct =
        " — say an instruction instead and Talvo's AI carries it out (answer a question, draft a "
        "reply, rewrite, translate…), typing back the result.";
    const std::string command =
        " runs one of your own prompts — create these in Settings → Shortcuts.";
    struct Case {
        std::optional<std::string> chordText;
        std::array<std::string, 3> texts;
    };
    // The chord text is split at " or ": in "Fn or Control+Alt", Fn becomes the main key and
    // Control+Alt the alternative in brackets. The row without a text keeps the Mac's symbols, and
    // its third gesture needs no Hold.
    const Case cases[] = {
        {std::nullopt,
         {"**Hold 🌐 Fn** (or **⌃⌥** if your keyboard doesn't send Fn)" + dictate,
          "**Hold 🌐 Fn + Shift** (or **⌃⌥⇧**)" + instruct,
          "**🌐 Fn + a letter** (or **⌃⌥ + a letter**)" + command}},
        {"Fn or Control+Alt",
         {"**Hold Fn** (or **Control+Alt** if your keyboard doesn't send Fn)" + dictate,
          "**Hold Fn + Shift** (or **Control+Alt+Shift**)" + instruct,
          "**Fn + a letter** (or **Control+Alt + a letter**)" + command}},
        {"Right Super or Control+Alt",
         {"**Hold Right Super** (or **Control+Alt** if your keyboard doesn't send Fn)" + dictate,
          "**Hold Right Super + Shift** (or **Control+Alt+Shift**)" + instruct,
          "**Right Super + a letter** (or **Control+Alt + a letter**)" + command}},
        // A chord without a fallback leaves the alternative out rather than an empty "(or )".
        {"Right Ctrl",
         {"**Hold Right Ctrl**" + dictate, "**Hold Right Ctrl + Shift**" + instruct,
          "**Right Ctrl + a letter**" + command}},
    };
    const std::array<std::string_view, 3> symbols = {"mic.fill", "wand.and.stars", "command"};
    for (const Case& c : cases) {
        OnboardingWording wording;
        // Without a chord text setChord is not called at all, so the first row tests the default
        // wording rather than one set to an empty chord.
        if (c.chordText) {
            wording.setChord(*c.chordText);
        }
        const OnboardingContent content =
            onboardingContent(signedIn(Mic::authorized, true, true), {}, wording);
        const auto& body = std::get<OnboardingGesturesBody>(cardFor(content, Step::gestures).body);
        // Fixes the number of gestures before the loop indexes up to 2, in the order dictate,
        // instruct, run a prompt.
        ASSERT_EQ(body.gestures.size(), 3U);
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string where =
                c.chordText.value_or("the Mac's") + ", gesture " + std::to_string(i + 1);
            EXPECT_EQ(body.gestures[i].symbol, symbols[i]) << where;
            EXPECT_EQ(marked(body.gestures[i].text), c.texts[i]) << where;
        }
    }
}

}  // namespace
}  // namespace talvo::testing
