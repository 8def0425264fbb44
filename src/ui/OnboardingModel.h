#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "account/Session.h"
#include "runtime/PlatformWords.h"
#include "shell/Screens.h"
#include "ui/Permissions.h"
#include "ui/SignInPanelModel.h"

namespace talvo {

// The onboarding window's frame and fixed texts: one fixed-size window, centred, kept for the
// application's life once shown.
struct OnboardingModel {
    static constexpr std::string_view kTitle = "Welcome to Talvo";
    static constexpr Size kSize{480, 640};
    static constexpr std::string_view kSubtitle =
        "A few quick steps and you can dictate anywhere you type.";
    static constexpr std::string_view kMascotImage = "TalvoMascot";
    // At a done card's trailing edge, beside the badge's own check mark.
    static constexpr std::string_view kDoneMark = "checkmark.circle.fill";
    // The check mark as drawn in text, in a done card's badge and at its trailing edge.
    static constexpr std::string_view kDoneGlyph = "✓";

    static constexpr std::string_view kEmailPlaceholder = "you@example.com";
    static constexpr std::string_view kPasswordPlaceholder = "Password (at least 6 characters)";
    // What a screen reader calls the fields and a finished step.
    static constexpr std::string_view kEmailName = "Email";
    static constexpr std::string_view kPasswordName = "Password";
    static constexpr std::string_view kDoneName = "Done";
    static constexpr std::string_view kDividerText = "or";
    // The agreement line: text, link, text, link.
    static constexpr std::string_view kAgreementText = "By continuing you agree to Talvo's";
    static constexpr std::string_view kTermsLabel = "Terms";
    static constexpr std::string_view kAgreementJoin = "and";
    static constexpr std::string_view kPrivacyLabel = "Privacy Policy";
    // The same pages as the sign-in panel's.
    static constexpr std::string_view kTermsURL = SignInLinks::kTermsURL;
    static constexpr std::string_view kPrivacyURL = SignInLinks::kPrivacyURL;

    static constexpr std::string_view kResendNotice = "Sent — check your inbox.";
    // Beside what the user copies to set the keys up.
    static constexpr std::string_view kCopyLabel = "Copy";
    // The hosted service refuses shorter passwords; the form says so before it is asked.
};

// The words that name this machine's keys and privacy settings. The defaults are the Mac's; a
// desktop whose chord, grants or settings differ passes its own.
struct OnboardingWording {
    // The chord's key, and the chord held instead on keyboards that do not send it, alone and
    // with Shift. An empty fallback leaves the alternative out of the gesture texts.
    std::string chordKey = "🌐 Fn";
    std::string fallbackChord = "⌃⌥";
    std::string fallbackChordWithShift = "⌃⌥⇧";

    // The grants' and the microphone's titles, captions, notes and settings buttons.
    PlatformWords words;

    // Takes the chord as `dictationChordText` words it, "Fn or Control+Alt": the key before
    // " or ", the fallback after it, and Shift joined to the fallback with "+".
    void setChord(std::string_view chordText);

    // The words of the desktop `words` describes, with its chord.
    static OnboardingWording forDesktop(PlatformWords words, std::string_view chordText);
};

// What the window reads of the account and the permissions, as last published. Every member has
// a default, so a brace list may name only the ones that matter.
struct OnboardingInputs {
    AuthStatus status{};
    std::optional<Session> session{};
    std::optional<std::string> lastError{};
    MicrophoneAuthorization microphone = MicrophoneAuthorization::notDetermined;
    bool accessibility = false;
    bool inputMonitoring = false;
    // What the user copies to set the keys up on this desktop (the compositor's bindings, the
    // command a shortcut runs); shown with a Copy button while the keys step is not done. Empty
    // where there is nothing to copy.
    std::string keysSnippet{};
};

// The window's only state of its own. It lives as long as the window, so closing and reopening
// keeps what was typed.
struct OnboardingFields {
    std::string email{};
    std::string password{};
    std::optional<std::string> resendNotice{};

    // A resend clears the earlier notice as it leaves, so that an old notice never stands for a
    // new request; a refusal shows as the account's `lastError` instead.
    void resendStarted();
    void resendFinished(bool accepted);
};

// What a button does, for the view to hand to the account, the permissions or the window. Like
// the inputs, every member has a default.
struct OnboardingAction {
    enum class Kind {
        signInWithGoogle = 1,
        // Ends the web sign-in that waits for the browser.
        cancelWebSignIn,
        signUp,
        signIn,
        resendConfirmation,
        signOut,
        requestMicrophone,
        openMicrophoneSettings,
        openAccessibilitySettings,
        requestInputMonitoring,
        // Puts `text` on the clipboard.
        copy,
        // Closes the window.
        finish
    };

    Kind kind = Kind::finish;
    // `signUp` and `signIn`: the trimmed e-mail; `resendConfirmation`: the pending one.
    std::string email{};
    // `signUp` and `signIn`: exactly as typed.
    std::string password{};
    // `copy`: what goes on the clipboard.
    std::string text{};

    friend bool operator==(const OnboardingAction&, const OnboardingAction&) = default;
};

struct OnboardingButton {
    std::string label;
    OnboardingAction action;
    bool enabled = true;
    // A symbol beside the label, which the view maps to an image of its own; empty for none.
    std::string_view symbol{};

    friend bool operator==(const OnboardingButton&, const OnboardingButton&) = default;
};

// Card 1 with a session: who is signed in, and the way out.
struct OnboardingSignedIn {
    // The account's e-mail, or "Signed in" when it has none.
    std::string account;
    OnboardingButton signOut;

    friend bool operator==(const OnboardingSignedIn&, const OnboardingSignedIn&) = default;
};

// Shown above the e-mail field while a new account waits for its confirmation link.
struct OnboardingPendingConfirmation {
    std::string note;
    OnboardingButton resend;
    std::optional<std::string> resendNotice;

    friend bool operator==(const OnboardingPendingConfirmation&,
                           const OnboardingPendingConfirmation&) = default;
};

// Card 1 without a session. The fields themselves are bound to `OnboardingFields`.
struct OnboardingSignInForm {
    // "Continue with Google", or "Cancel" while a web sign-in waits for the browser.
    OnboardingButton google;
    // "Waiting for the browser…" above that button while it does.
    std::optional<std::string> browserWait;
    std::optional<OnboardingPendingConfirmation> pending;
    OnboardingButton signUp;
    OnboardingButton signIn;
    // The account's last failure, in red under the buttons.
    std::optional<std::string> error;

    friend bool operator==(const OnboardingSignInForm&, const OnboardingSignInForm&) = default;
};

// Cards 2 to 4: once granted nothing, or a note where the grant is only partial; else a button
// with, for some, a note under it, and what to copy with its own button.
struct OnboardingPermissionBody {
    std::optional<OnboardingButton> button;
    std::optional<std::string> note;
    std::optional<std::string> snippet;
    std::optional<OnboardingButton> copy;

    friend bool operator==(const OnboardingPermissionBody&,
                           const OnboardingPermissionBody&) = default;
};

struct TextSpan {
    std::string text;
    bool bold = false;

    friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

// One way to dictate: a symbol and a sentence whose gesture is set in bold.
struct OnboardingGesture {
    std::string_view symbol;
    std::vector<TextSpan> text;

    friend bool operator==(const OnboardingGesture&, const OnboardingGesture&) = default;
};

// Card 5: the three gestures and the button that closes the window.
struct OnboardingGesturesBody {
    std::vector<OnboardingGesture> gestures;
    OnboardingButton finish;

    friend bool operator==(const OnboardingGesturesBody&, const OnboardingGesturesBody&) = default;
};

// The steps in their order; the value is the number the card shows.
enum class OnboardingStep { account = 1, microphone, accessibility, inputMonitoring, gestures };

struct OnboardingCard {
    using Body = std::variant<OnboardingSignInForm, OnboardingSignedIn, OnboardingPermissionBody,
                              OnboardingGesturesBody>;

    OnboardingStep step = OnboardingStep::account;
    // "Step 1" and so on; the view sets it in capitals.
    std::string stepLabel;
    // The badge's symbol: "checkmark" once done, else the step's own.
    std::string_view symbol;
    std::string title;
    std::string caption;
    bool done = false;
    Body body;

    // The text in the badge: the step's number until it is done, then the check mark.
    std::string badgeText() const;
};

struct OnboardingContent {
    // Signed in with all three grants.
    bool complete = false;
    // The account card always; the other four only while a session is present.
    std::vector<OnboardingCard> cards;
};

// Setup is complete: a session is present and all three grants are given. The window opens by
// itself at start-up only when this is false.
bool onboardingComplete(const OnboardingInputs& inputs);

// "Sign up" and "Sign in" are enabled: no account action is running, the e-mail is not blank
// once trimmed of white space and line breaks, and the password as typed has at least six
// characters.
bool canSubmit(const AuthStatus& status, const std::string& email, const std::string& password);

// Everything the window shows, read afresh from the account, the grants and the fields.
OnboardingContent onboardingContent(const OnboardingInputs& inputs, const OnboardingFields& fields,
                                    const OnboardingWording& wording);

}  // namespace talvo
