#include "ui/SignInPanelModel.h"

#include <algorithm>
#include <utility>

#include "net/HttpClient.h"
#include "runtime/Text.h"

namespace talvo {

namespace {

std::optional<SignInStatusLine> statusLine(const AuthStatus& status) {
    using Tint = PanelIcon::Tint;
    switch (status.kind()) {
        case AuthStatus::Kind::signedOut:
            return SignInStatusLine{"Signed out", {PanelIcon::kSignedOut, Tint::secondary}};
        case AuthStatus::Kind::working:
            return SignInStatusLine{"Working…", {PanelIcon::kWorking, Tint::secondary}};
        case AuthStatus::Kind::waitingForBrowser:
            return SignInStatusLine{SignInPanelText::kBrowserWait,
                                    {PanelIcon::kWorking, Tint::secondary}};
        case AuthStatus::Kind::pendingEmailConfirmation:
            return SignInStatusLine{"Check your inbox", {PanelIcon::kCheckInbox, Tint::orange}};
        case AuthStatus::Kind::unknown:
        case AuthStatus::Kind::signedIn:
            break;
    }
    return std::nullopt;
}

}  // namespace

bool canSubmitSignIn(const AuthStatus& status, const SignInForm& form) {
    // The password is not trimmed: spaces are characters the service accepts. Characters are
    // what the user sees: "é" typed as "e" and a combining accent is one.
    return status.kind() != AuthStatus::Kind::working && !trimmed(form.email).empty() &&
           graphemeCount(form.password) >=
               static_cast<long>(SignInPanelText::kMinimumPasswordCharacters);
}

SignInPanelContent signInPanelContent(const AuthStatus& status,
                                      const std::optional<std::string>& lastError,
                                      const SignInForm& form, const SignInLinks& links) {
    SignInPanelContent content;
    content.statusLine = statusLine(status);
    if (status.kind() == AuthStatus::Kind::pendingEmailConfirmation) {
        // No resend here (onboarding has one): the user confirms, then signs in below.
        content.confirmation = "We sent a confirmation link to " + status.email() +
                               ". Click it, then come back and Sign in below.";
    }
    content.canSubmit = canSubmitSignIn(status, form);
    // Google needs nothing typed, and it stays a way out while an e-mail attempt hangs; while
    // the browser has it, Cancel takes its place.
    content.googleEnabled = true;
    content.canCancelWebSignIn = status.kind() == AuthStatus::Kind::waitingForBrowser;
    content.error = lastError;
    content.links = links;
    return content;
}

std::optional<SignInAction> signInSubmission(SignInButton button, const AuthStatus& status,
                                             const SignInForm& form) {
    if (!canSubmitSignIn(status, form)) {
        return std::nullopt;
    }
    SignInAction action;
    action.kind =
        button == SignInButton::signUp ? SignInAction::Kind::signUp : SignInAction::Kind::signIn;
    action.email = trimmed(form.email);
    action.password = form.password;
    return action;
}

Task<> performSignIn(AuthManager& auth, SignInAction action) {
    // Not a coroutine: it hands back the auth manager's own task.
    switch (action.kind) {
        case SignInAction::Kind::signUp:
            return auth.signUp(std::move(action.email), std::move(action.password));
        case SignInAction::Kind::signInWithGoogle:
            return auth.signInWithGoogle();
        case SignInAction::Kind::signIn:
            break;
    }
    return auth.signIn(std::move(action.email), std::move(action.password));
}

SignInPanelModel::SignInPanelModel(SignInLinks links)
    : links_(std::move(links)), content_(signInPanelContent(status_, lastError_, form_, links_)) {}

void SignInPanelModel::update(const AuthStatus& status,
                              const std::optional<std::string>& lastError) {
    status_ = status;
    lastError_ = lastError;
    // Once the panel gives way to the signed-in content, what was typed goes with it: a later
    // sign-out starts from an empty form rather than a remembered password.
    if (menuLayout(status_) != MenuLayout::signIn) {
        form_ = {};
    }
    publish();
}

void SignInPanelModel::setEmail(std::string email) {
    form_.email = std::move(email);
    publish();
}

void SignInPanelModel::setPassword(std::string password) {
    form_.password = std::move(password);
    publish();
}

std::optional<SignInAction> SignInPanelModel::submit(SignInButton button) const {
    return signInSubmission(button, status_, form_);
}

SignInAction SignInPanelModel::continueWithGoogle() {
    SignInAction action;
    action.kind = SignInAction::Kind::signInWithGoogle;
    return action;
}

void SignInPanelModel::publish() {
    SignInPanelContent next = signInPanelContent(status_, lastError_, form_, links_);
    // Observers redraw on every assignment, and most keystrokes change nothing shown here.
    if (next != content_.get()) {
        content_ = std::move(next);
    }
}

}  // namespace talvo
