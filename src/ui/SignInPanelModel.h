#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "account/AuthManager.h"
#include "runtime/Observable.h"
#include "runtime/Task.h"
#include "ui/MenuPanelModel.h"

namespace talvo {

// What the user typed into the sign-in form.
struct SignInForm {
    std::string email;
    std::string password;

    friend bool operator==(const SignInForm&, const SignInForm&) = default;
};

// The form's two submit buttons.
enum class SignInButton { signUp, signIn };

// One call on the auth manager, with its arguments.
struct SignInAction {
    enum class Kind { signIn = 1, signUp, signInWithGoogle };

    Kind kind = Kind::signIn;
    // Trimmed; empty for Google.
    std::string email;
    // As typed; empty for Google.
    std::string password;

    friend bool operator==(const SignInAction&, const SignInAction&) = default;
};

struct SignInLinks {
    static constexpr const char* kTermsURL = "https://talvo.app/terms";
    static constexpr const char* kPrivacyURL = "https://talvo.app/privacy";

    std::string terms = kTermsURL;
    std::string privacy = kPrivacyURL;

    friend bool operator==(const SignInLinks&, const SignInLinks&) = default;
};

struct SignInStatusLine {
    std::string text;
    PanelIcon icon;

    friend bool operator==(const SignInStatusLine&, const SignInStatusLine&) = default;
};

// What the panel shows beyond its fixed texts.
struct SignInPanelContent {
    // None outside the three statuses the panel is shown for.
    std::optional<SignInStatusLine> statusLine;
    // Above the form while the account waits for its e-mail to be confirmed.
    std::optional<std::string> confirmation;
    // Both "Sign up" and "Sign in".
    bool canSubmit = false;
    bool googleEnabled = true;
    // A web sign-in waits for the browser: "Cancel" ends it.
    bool canCancelWebSignIn = false;
    // In red under the form.
    std::optional<std::string> error;
    SignInLinks links;

    friend bool operator==(const SignInPanelContent&, const SignInPanelContent&) = default;
};

// The compact sign-in panel of the menu panel: its fixed texts.
struct SignInPanelText {
    static constexpr const char* kTitle = "Sign in to use Talvo";
    static constexpr const char* kGoogleLabel = "Continue with Google";
    static constexpr const char* kBrowserWait = "Waiting for the browser…";
    static constexpr const char* kCancelLabel = "Cancel";
    static constexpr const char* kOrLabel = "or";
    static constexpr const char* kEmailPlaceholder = "you@example.com";
    static constexpr const char* kPasswordPlaceholder = "password";
    // What a screen reader calls the fields; the placeholders are examples, not names.
    static constexpr const char* kEmailName = "Email";
    static constexpr const char* kPasswordName = "Password";
    static constexpr const char* kSignUpLabel = "Sign up";
    static constexpr const char* kSignInLabel = "Sign in";
    static constexpr const char* kAgreement = "By continuing you agree to Talvo's";
    static constexpr const char* kTermsLabel = "Terms";
    static constexpr const char* kAndLabel = "and";
    static constexpr const char* kPrivacyLabel = "Privacy Policy";
    // The service refuses shorter passwords; the buttons stay disabled until it would accept.
    static constexpr std::size_t kMinimumPasswordCharacters = 6;
};

// Whether the form may be sent: no action running, an e-mail that is not blank and a password of
// at least six characters as the user sees them (spaces included, nothing trimmed).
bool canSubmitSignIn(const AuthStatus& status, const SignInForm& form);

SignInPanelContent signInPanelContent(const AuthStatus& status,
                                      const std::optional<std::string>& lastError,
                                      const SignInForm& form, const SignInLinks& links = {});

// The call a submit button makes, or none while the form may not be sent.
std::optional<SignInAction> signInSubmission(SignInButton button, const AuthStatus& status,
                                             const SignInForm& form);

// Makes the call on the auth manager; start it as a task on the main queue.
Task<> performSignIn(AuthManager& auth, SignInAction action);

// The panel's state: what is typed and what the auth manager last published. Main thread only.
class SignInPanelModel {
  public:
    explicit SignInPanelModel(SignInLinks links = {});
    SignInPanelModel(const SignInPanelModel&) = delete;
    SignInPanelModel& operator=(const SignInPanelModel&) = delete;

    // Called whenever the auth manager's status or last error changes.
    void update(const AuthStatus& status, const std::optional<std::string>& lastError);
    void setEmail(std::string email);
    void setPassword(std::string password);

    const SignInForm& form() const { return form_; }
    const Observable<SignInPanelContent>& content() const { return content_; }

    std::optional<SignInAction> submit(SignInButton button) const;
    // Google is offered whatever the form holds and whatever is running.
    static SignInAction continueWithGoogle();

  private:
    void publish();

    SignInLinks links_;
    AuthStatus status_;
    std::optional<std::string> lastError_;
    SignInForm form_;
    Observable<SignInPanelContent> content_;
};

}  // namespace talvo
