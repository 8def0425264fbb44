#include "platform/qt/OnboardingBridge.h"

#include "account/AuthManager.h"
#include "app/AppController.h"
#include "runtime/Log.h"
#include "ui/PermissionStatus.h"
#include "ui/SignInPanelModel.h"

namespace talvo {

namespace {

constexpr Logger kLog("Onboarding");

QString text(std::string_view view) {
    return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
}

// A gesture's sentence with its bold spans, as the small markup a Text element renders; every
// span is escaped, so no text of ours can become markup.
QString styled(const std::vector<TextSpan>& spans) {
    QString out;
    for (const TextSpan& span : spans) {
        const QString escaped = QString::fromStdString(span.text).toHtmlEscaped();
        out += span.bold ? "<b>" + escaped + "</b>" : escaped;
    }
    return out;
}

Task<> requestMicrophone(PermissionStatus& permissions) {
    Task<bool> asking = permissions.requestMicrophone();
    co_await asking;
}

}  // namespace

OnboardingBridge::OnboardingBridge(AppController& controller, AuthManager& auth,
                                   PermissionStatus& permissions, OnboardingWording wording,
                                   Shell shell)
    : controller_(controller),
      auth_(auth),
      permissions_(permissions),
      wording_(std::move(wording)),
      shell_(std::move(shell)) {
    auto follow = [this](const auto&) { refresh(); };
    subscriptions_.push_back(auth_.status().observe(follow));
    subscriptions_.push_back(auth_.session().observe(follow));
    subscriptions_.push_back(auth_.lastError().observe(follow));
    subscriptions_.push_back(permissions_.microphone().observe(follow));
    subscriptions_.push_back(permissions_.accessibility().observe(follow));
    subscriptions_.push_back(permissions_.inputMonitoring().observe(follow));
    refresh();
}

OnboardingBridge::~OnboardingBridge() = default;

QVariantMap OnboardingBridge::button(const OnboardingButton& button) {
    actions_.push_back(button.action);
    return {{"id", static_cast<int>(actions_.size() - 1)},
            {"label", QString::fromStdString(button.label)},
            {"enabled", button.enabled},
            {"symbol", text(button.symbol)}};
}

void OnboardingBridge::refresh() {
    OnboardingInputs inputs;
    inputs.status = auth_.status().get();
    inputs.session = auth_.session().get();
    inputs.lastError = auth_.lastError().get();
    inputs.microphone = permissions_.microphone().get();
    inputs.accessibility = permissions_.accessibility().get();
    inputs.inputMonitoring = permissions_.inputMonitoring().get();
    content_ = onboardingContent(inputs, fields_, wording_);

    std::vector<OnboardingAction> previousActions = std::move(actions_);
    QVariantList previousCards = std::move(cards_);
    actions_.clear();
    cards_.clear();
    for (const OnboardingCard& card : content_.cards) {
        QVariantMap map{{"step", static_cast<int>(card.step)},
                        {"stepLabel", QString::fromStdString(card.stepLabel).toUpper()},
                        {"symbol", text(card.symbol)},
                        {"title", QString::fromStdString(card.title)},
                        {"caption", QString::fromStdString(card.caption)},
                        {"done", card.done}};
        if (const auto* form = std::get_if<OnboardingSignInForm>(&card.body)) {
            map["kind"] = "signInForm";
            map["google"] = button(form->google);
            map["signUp"] = button(form->signUp);
            map["signIn"] = button(form->signIn);
            map["error"] = QString::fromStdString(form->error.value_or(""));
            if (form->pending) {
                map["pendingNote"] = QString::fromStdString(form->pending->note);
                map["resend"] = button(form->pending->resend);
                map["resendNotice"] =
                    QString::fromStdString(form->pending->resendNotice.value_or(""));
            }
        } else if (const auto* signedIn = std::get_if<OnboardingSignedIn>(&card.body)) {
            map["kind"] = "signedIn";
            map["account"] = QString::fromStdString(signedIn->account);
            map["signOut"] = button(signedIn->signOut);
        } else if (const auto* permission = std::get_if<OnboardingPermissionBody>(&card.body)) {
            map["kind"] = "permission";
            if (permission->button) {
                map["button"] = button(*permission->button);
            }
            map["note"] = QString::fromStdString(permission->note.value_or(""));
        } else if (const auto* gestures = std::get_if<OnboardingGesturesBody>(&card.body)) {
            map["kind"] = "gestures";
            QVariantList rows;
            for (const OnboardingGesture& gesture : gestures->gestures) {
                rows.append(
                    QVariantMap{{"symbol", text(gesture.symbol)}, {"text", styled(gesture.text)}});
            }
            map["gestures"] = rows;
            map["finish"] = button(gestures->finish);
        }
        cards_.append(map);
    }
    // The grants are read again every second: the view redraws only when something shows.
    if (cards_ == previousCards && actions_ == previousActions) {
        return;
    }
    Q_EMIT changed();
}

QVariantMap OnboardingBridge::texts() const {
    return {{"title", text(OnboardingModel::kTitle)},
            {"subtitle", text(OnboardingModel::kSubtitle)},
            {"emailPlaceholder", text(OnboardingModel::kEmailPlaceholder)},
            {"passwordPlaceholder", text(OnboardingModel::kPasswordPlaceholder)},
            {"emailName", text(OnboardingModel::kEmailName)},
            {"passwordName", text(OnboardingModel::kPasswordName)},
            {"doneName", text(OnboardingModel::kDoneName)},
            {"or", text(OnboardingModel::kDividerText)},
            {"agreement", text(OnboardingModel::kAgreementText)},
            {"terms", text(OnboardingModel::kTermsLabel)},
            {"and", text(OnboardingModel::kAgreementJoin)},
            {"privacy", text(OnboardingModel::kPrivacyLabel)},
            {"termsURL", text(OnboardingModel::kTermsURL)},
            {"privacyURL", text(OnboardingModel::kPrivacyURL)}};
}

void OnboardingBridge::press(int id) {
    if (id < 0 || static_cast<std::size_t>(id) >= actions_.size()) {
        return;
    }
    perform(actions_[static_cast<std::size_t>(id)]);
}

void OnboardingBridge::perform(const OnboardingAction& action) {
    using Kind = OnboardingAction::Kind;
    MainQueue& queue = controller_.queue();
    switch (action.kind) {
        case Kind::signInWithGoogle:
            spawn(queue, performSignIn(auth_, SignInPanelModel::continueWithGoogle()));
            break;
        case Kind::signUp:
            spawn(queue, performSignIn(
                             auth_, {SignInAction::Kind::signUp, action.email, action.password}));
            break;
        case Kind::signIn:
            spawn(queue, performSignIn(
                             auth_, {SignInAction::Kind::signIn, action.email, action.password}));
            break;
        case Kind::resendConfirmation: {
            fields_.resendStarted();
            refresh();
            auto resend = [](AuthManager& auth, std::string email,
                             std::function<void(bool)> done) -> Task<> {
                Task<bool> sending = auth.resendConfirmation(email);
                done(co_await sending);
            };
            spawn(queue, resend(auth_, action.email, owner_.bind([this](bool accepted) {
                      fields_.resendFinished(accepted);
                      refresh();
                  })));
            break;
        }
        case Kind::signOut:
            spawn(queue, auth_.signOut());
            break;
        case Kind::requestMicrophone:
            spawn(queue, requestMicrophone(permissions_));
            break;
        case Kind::openMicrophoneSettings:
            permissions_.openMicrophoneSettings();
            break;
        case Kind::openAccessibilitySettings:
            permissions_.openAccessibilitySettings();
            break;
        case Kind::requestInputMonitoring:
            permissions_.requestInputMonitoring();
            break;
        case Kind::finish:
            kLog.info("onboarding finished by the user");
            shell_.close();
            break;
    }
}

void OnboardingBridge::setEmail(const QString& email) {
    fields_.email = email.toStdString();
    refresh();
}

void OnboardingBridge::setPassword(const QString& password) {
    fields_.password = password.toStdString();
    refresh();
}

void OnboardingBridge::setChordText(std::string_view chordText) {
    wording_.setChord(chordText);
    refresh();
}

void OnboardingBridge::openLink(const QString& url) {
    shell_.openURL(url.toStdString());
}

}  // namespace talvo
