/*
 * Tests the sign-in panel in three layers: free functions that derive content and actions from a
 * status and a form, the SignInPanelModel that holds the form between updates, and performSignIn,
 * which turns an action into a call on AuthManager. Submitting merely returns an action or nullopt
 * and starts nothing itself. The caller performs that action and reports each new status through
 * update, a part the state tests play by hand.
 */
#include <gtest/gtest.h>

#include <vector>

#include "runtime/ManualMainQueue.h"
#include "support/ServiceFakes.h"
#include "ui/SignInPanelModel.h"

namespace talvo::testing {
namespace {

// The address matters beyond the status itself: the confirmation text quotes it, so the expected
// sentence below must name the same one.
const AuthStatus kPending = AuthStatus::pendingEmailConfirmation("ana@example.com");

TEST(SignInPanelModelTest, TheFormMaySendANonBlankAddressAndSixCharactersWhileIdle) {
    struct Case {
        const char* what;
        AuthStatus status;
        std::string email;
        std::string password;
        bool canSubmit;
    };
    // The password needs six characters as a reader sees them. Five accented letters take 10
    // bytes, five with combining accents take 15 bytes and 10 code points, and three emoji take 12
    // bytes and 6 UTF-16 units. Each is still under six, so none of those other counts would give
    // the expected results.
    const Case cases[] = {
        {"filled in", AuthStatus::signedOut(), "ana@example.com", "secret", true},
        {"five characters", AuthStatus::signedOut(), "ana@example.com", "12345", false},
        {"no password", AuthStatus::signedOut(), "ana@example.com", "", false},
        {"a password of spaces counts", AuthStatus::signedOut(), "ana@example.com", "      ", true},
        {"no address", AuthStatus::signedOut(), "", "secret", false},
        {"an address of white space", AuthStatus::signedOut(), " \t\r\n ", "secret", false},
        {"an address of a no-break space", AuthStatus::signedOut(), "\u00A0\u3000", "secret",
         false},
        {"an address among spaces", AuthStatus::signedOut(), "  ana@example.com\n", "secret", true},
        {"an action running", AuthStatus::working(), "ana@example.com", "secret", false},
        {"confirmation pending", kPending, "ana@example.com", "secret", true},
        // An e-mail sign-in ends a web sign-in the user left in the browser.
        {"the browser waited on", AuthStatus::waitingForBrowser(), "ana@example.com", "secret",
         true},
        // Characters, not bytes: five two-byte letters are still five.
        {"five accented letters", AuthStatus::signedOut(), "ana@example.com", "ééééé", false},
        {"six accented letters", AuthStatus::signedOut(), "ana@example.com", "éééééé", true},
        {"five letters each with a combining accent", AuthStatus::signedOut(), "ana@example.com",
         "e\u0301e\u0301e\u0301e\u0301e\u0301", false},
        {"three emoji of four bytes", AuthStatus::signedOut(), "ana@example.com", "😀😀😀", false},
    };
    for (const Case& c : cases) {
        const SignInForm form{c.email, c.password};
        // The rule is checked through the predicate, the panel's content and the submission for
        // both buttons, so an enabled button and an accepted submission cannot drift apart.
        EXPECT_EQ(canSubmitSignIn(c.status, form), c.canSubmit) << c.what;
        EXPECT_EQ(signInPanelContent(c.status, std::nullopt, form).canSubmit, c.canSubmit)
            << c.what;
        for (SignInButton button : {SignInButton::signUp, SignInButton::signIn}) {
            EXPECT_EQ(signInSubmission(button, c.status, form).has_value(), c.canSubmit) << c.what;
        }
    }
}

TEST(SignInPanelModelTest, TheStatusLineAndConfirmationFollowTheAccount) {
    using Tint = PanelIcon::Tint;
    const std::optional<std::string> none;
    struct Case {
        AuthStatus status;
        // Holds nullopt for a status that has no line to show, which differs from a line with
        // empty text.
        std::optional<SignInStatusLine> line;
        std::optional<std::string> confirmation;
    };
    const Case cases[] = {
        {AuthStatus::signedOut(),
         SignInStatusLine{"Signed out", {PanelIcon::kSignedOut, Tint::secondary}}, none},
        {AuthStatus::working(),
         SignInStatusLine{"Working…", {PanelIcon::kWorking, Tint::secondary}}, none},
        {AuthStatus::waitingForBrowser(),
         SignInStatusLine{"Waiting for the browser…", {PanelIcon::kWorking, Tint::secondary}},
         none},
        {kPending, SignInStatusLine{"Check your inbox", {PanelIcon::kCheckInbox, Tint::orange}},
         "We sent a confirmation link to ana@example.com. Click it, then come back and Sign in "
         "below."},
        // The panel is not shown for these.
        {AuthStatus::unknown(), std::nullopt, none},
        {AuthStatus::signedIn(), std::nullopt, none},
    };
    for (const Case& c : cases) {
        // The form is left empty because the line and the confirmation come from the status alone.
        const SignInPanelContent content = signInPanelContent(c.status, std::nullopt, {});
        EXPECT_EQ(content.statusLine, c.line) << static_cast<int>(c.status.kind());
        EXPECT_EQ(content.confirmation, c.confirmation) << static_cast<int>(c.status.kind());
        // Cancelling is offered in the browser state and in no other row, not even while working,
        // which shares its icon.
        EXPECT_EQ(content.canCancelWebSignIn,
                  c.status.kind() == AuthStatus::Kind::waitingForBrowser)
            << static_cast<int>(c.status.kind());
    }
}

TEST(SignInPanelModelTest, TheLastErrorShowsUnderTheForm) {
    const SignInForm form{"ana@example.com", "secret"};
    EXPECT_EQ(signInPanelContent(AuthStatus::signedOut(), "Invalid login credentials", form).error,
              "Invalid login credentials");
    EXPECT_EQ(signInPanelContent(AuthStatus::signedOut(), std::nullopt, form).error, std::nullopt);
}

TEST(SignInPanelModelTest, SubmittingSendsTheTrimmedAddressAndThePasswordAsTyped) {
    const SignInForm form{" \tana@example.com\n", " pass word "};
    using Kind = SignInAction::Kind;
    // White space is cut from the ends of the address, but the password keeps its own, since
    // spaces there are part of the secret.
    EXPECT_EQ(signInSubmission(SignInButton::signIn, AuthStatus::signedOut(), form),
              (SignInAction{Kind::signIn, "ana@example.com", " pass word "}));
    // A pending confirmation does not block signing up again with the same form.
    EXPECT_EQ(signInSubmission(SignInButton::signUp, kPending, form),
              (SignInAction{Kind::signUp, "ana@example.com", " pass word "}));
}

// Each test gets a new model with an empty form and the default links.
class SignInPanelModelStateTest : public ::testing::Test {
  protected:
    // Reads the model's present content on each call, so a check after an update sees the new
    // values.
    const SignInPanelContent& content() const { return model.content().get(); }

    SignInPanelModel model;
};

TEST_F(SignInPanelModelStateTest, TypingEnablesTheButtonsOnlyWhileNothingRuns) {
    model.update(AuthStatus::signedOut(), std::nullopt);
    model.setEmail("ana@example.com");
    model.setPassword("12345");
    EXPECT_FALSE(content().canSubmit);
    // The model applies the rule itself and returns no action for five characters, so it does not
    // rely on the button being disabled.
    EXPECT_EQ(model.submit(SignInButton::signIn), std::nullopt);

    model.setPassword("123456");
    EXPECT_TRUE(content().canSubmit);
    ASSERT_TRUE(model.submit(SignInButton::signIn));

    // Submitting left the status as it was; this update stands for the account reporting that the
    // action has begun.
    model.update(AuthStatus::working(), std::nullopt);
    EXPECT_FALSE(content().canSubmit);
    EXPECT_EQ(model.submit(SignInButton::signUp), std::nullopt);
    // Working shuts the two password buttons but leaves this one enabled.
    EXPECT_TRUE(content().googleEnabled);
    EXPECT_EQ(content().statusLine->text, "Working…");
}

TEST_F(SignInPanelModelStateTest, TheFormOutlivesAPendingConfirmationButNotASignIn) {
    model.update(AuthStatus::signedOut(), std::nullopt);
    model.setEmail("ana@example.com");
    model.setPassword("secret");
    model.update(AuthStatus::working(), std::nullopt);
    model.update(kPending, std::nullopt);
    // Back from the confirmation link, the user signs in with what is still typed.
    EXPECT_EQ(model.form(), (SignInForm{"ana@example.com", "secret"}));
    EXPECT_TRUE(content().canSubmit);

    // Passing through signedIn empties the form, whereas working and the pending confirmation kept
    // it. The sign-out that follows must find nothing typed, so it cannot be submitted.
    model.update(AuthStatus::signedIn(), std::nullopt);
    model.update(AuthStatus::signedOut(), std::nullopt);
    EXPECT_EQ(model.form(), SignInForm{});
    EXPECT_FALSE(content().canSubmit);
}

TEST_F(SignInPanelModelStateTest, TheLinksAreTheProductsPagesUnlessGiven) {
    EXPECT_EQ(content().links.terms, "https://talvo.app/terms");
    EXPECT_EQ(content().links.privacy, "https://talvo.app/privacy");

    // Links given at construction replace both defaults.
    SignInPanelModel staging(SignInLinks{"https://staging.talvo.app/terms", "https://x.y/p"});
    EXPECT_EQ(staging.content().get().links,
              (SignInLinks{"https://staging.talvo.app/terms", "https://x.y/p"}));
}

TEST(SignInPanelModelPerformTest, EachActionMakesItsCallOnTheAuthManager) {
    const SignInForm form{" ana@example.com ", "secret1"};
    struct Case {
        SignInAction action;
        std::string call;
        AuthStatus status;
    };
    // The form is valid for a signed-out user, with seven characters in the password, so the
    // submissions hold an action and can be dereferenced. Their address is trimmed already, which
    // is why the expected calls have no spaces. The browser sign-in takes nothing from the form.
    const Case cases[] = {
        {*signInSubmission(SignInButton::signIn, AuthStatus::signedOut(), form),
         "signIn ana@example.com/secret1", AuthStatus::signedIn()},
        {*signInSubmission(SignInButton::signUp, AuthStatus::signedOut(), form),
         "signUp ana@example.com/secret1", AuthStatus::pendingEmailConfirmation("ana@example.com")},
        {SignInPanelModel::continueWithGoogle(), "signInWithGoogle", AuthStatus::signedIn()},
    };
    for (const Case& c : cases) {
        // The queue, service and manager are new for each case, so calls from one do not add to
        // the next. The manager is given the service and so must be declared after it.
        ManualMainQueue queue;
        RecordingAuth service;
        AuthManager auth(service);
        spawn(queue, performSignIn(auth, c.action));
        queue.runUntilIdle();
        // Comparing the whole list also proves that the action made no second call.
        EXPECT_EQ(service.calls, std::vector<std::string>{c.call});
        EXPECT_EQ(auth.status()(), c.status) << c.call;
    }
}

}  // namespace
}  // namespace talvo::testing
