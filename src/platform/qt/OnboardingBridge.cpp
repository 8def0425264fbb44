/*
 * Turns the account's state, the permission grants and the typed fields into rows of cards for
 * QML, and carries out the button presses that come back. Any change in these sources leads to one
 * full rebuild, which reads them all afresh, asks the core for the content and flattens each card
 * into a row. During the rebuild each button's action is stored in a list, and QML gets only its
 * index there. A press looks the index up and either calls a service directly or spawns a task on
 * the main queue, whose effects return through the observed values.
 */
#include "platform/qt/OnboardingBridge.h"

#include "account/AuthManager.h"
#include "app/AppController.h"
#include "platform/qt/QtAppearance.h"
#include "runtime/Log.h"
#include "ui/PermissionStatus.h"
#include "ui/SignInPanelModel.h"

namespace talvo {

namespace {

constexpr Logger kLog("Onboarding");

// Passes the size along, since a string_view need not end in a null character.
QString text(std::string_view view) {
    return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
}

// A gesture's sentence with its bold spans, as the small markup a Text element renders; every
// span is escaped, so no text of ours can become markup.
QString styled(const std::vector<TextSpan>& spans) {
    // A plain span "Press " followed by a bold span "A<B" gives "Press <b>A&lt;B</b>": the tags
    // are added after escaping, so they alone act as markup.
    QString out;
    for (const TextSpan& span : spans) {
        const QString escaped = QString::fromStdString(span.text).toHtmlEscaped();
        out += span.bold ? "<b>" + escaped + "</b>" : escaped;
    }
    return out;
}

// Roles and row values are matched by position. "google" is the tenth role, so the tenth value of
// each row in `refresh` has to be the Google button; a role added or moved here needs the same
// change there.
const QList<QByteArray> kCardRoles{
    "step",   "stepLabel",    "badgeText", "badgeColor", "borderColor", "title", "caption",
    "done",   "kind",         "google",    "signUp",     "signIn",      "error", "pendingNote",
    "resend", "resendNotice", "account",   "signOut",    "button",      "note",  "gestures",
    "finish", "browserWait",  "snippet",   "copy"};

// Tells QML which layout a card needs. A body that matches none of the three tests counts as
// gestures, so a new kind of body needs its own test before the last return.
const char* kindName(const OnboardingCard& card) {
    if (std::holds_alternative<OnboardingSignInForm>(card.body)) {
        return "signInForm";
    }
    if (std::holds_alternative<OnboardingSignedIn>(card.body)) {
        return "signedIn";
    }
    if (std::holds_alternative<OnboardingPermissionBody>(card.body)) {
        return "permission";
    }
    return "gestures";
}

// Awaits the answer and drops it, giving a task without a result. The cards take the grant from
// the observed `microphone()` value instead.
Task<> requestMicrophone(PermissionStatus& permissions) {
    Task<bool> asking = permissions.requestMicrophone();
    co_await asking;
}

}  // namespace

OnboardingBridge::OnboardingBridge(AppController& controller, AuthManager& auth,
                                   PermissionStatus& permissions, QtAppearance& appearance,
                                   OnboardingWording wording, Shell shell)
    : controller_(controller),
      auth_(auth),
      permissions_(permissions),
      appearance_(appearance),
      wording_(std::move(wording)),
      shell_(std::move(shell)),
      cards_(kCardRoles) {
    // The badge and border colours are stored in the rows, so a new colour scheme means building
    // the rows again.
    QObject::connect(&appearance_, &QtAppearance::changed, this, [this] { refresh(); });
    // One generic lambda serves observables of different types: it ignores the value it is handed,
    // because `refresh` reads every source itself.
    auto follow = [this](const auto&) { refresh(); };
    subscriptions_.push_back(auth_.status().observe(follow));
    subscriptions_.push_back(auth_.session().observe(follow));
    subscriptions_.push_back(auth_.lastError().observe(follow));
    subscriptions_.push_back(permissions_.microphone().observe(follow));
    subscriptions_.push_back(permissions_.accessibility().observe(follow));
    subscriptions_.push_back(permissions_.inputMonitoring().observe(follow));
    // Builds the first cards, so the view has rows without waiting for a change.
    refresh();
}

OnboardingBridge::~OnboardingBridge() = default;

// The action's index becomes the button's id: the first button of a rebuild gets 0, the next 1.
// Disabled buttons are numbered as well. An id belongs to the rebuild that gave it out, since the
// next one clears the list.
QVariant OnboardingBridge::button(const OnboardingButton& button) {
    actions_.push_back(button.action);
    return QVariant::fromValue(OnboardingButtonView{static_cast<int>(actions_.size() - 1),
                                                    QString::fromStdString(button.label),
                                                    button.enabled, true});
}

// A missing button takes no number. It keeps the default id -1 and is not shown, so its role in
// the row still holds a value of the same type.
QVariant OnboardingBridge::button(const std::optional<OnboardingButton>& shown) {
    return shown ? button(*shown) : QVariant::fromValue(OnboardingButtonView{});
}

// Rebuilds everything from the current state, whatever caused the call. It is cheap to call too
// often, but it replaces both `content_` and `actions_`, so pointers into either do not outlive
// it.
void OnboardingBridge::refresh() {
    OnboardingInputs inputs;
    inputs.status = auth_.status().get();
    inputs.session = auth_.session().get();
    inputs.lastError = auth_.lastError().get();
    inputs.microphone = permissions_.microphone().get();
    inputs.accessibility = permissions_.accessibility().get();
    inputs.inputMonitoring = permissions_.inputMonitoring().get();
    // This callback is optional, and calling an empty std::function would throw.
    if (shell_.keysSnippet) {
        inputs.keysSnippet = shell_.keysSnippet();
    }
    // Kept as a member because `complete()` reads it between rebuilds, and the loop below points
    // into it.
    content_ = onboardingContent(inputs, fields_, wording_);

    // Starting again from 0 gives unchanged buttons the same ids, so their views compare equal to
    // those of the previous rebuild.
    actions_.clear();
    QList<QVariantList> cards;
    for (const OnboardingCard& card : content_.cards) {
        // A body is one alternative at a time, so the pointers for the other kinds are null. Their
        // roles are filled with empty texts and hidden buttons, which keeps every row at full
        // length.
        const auto* form = std::get_if<OnboardingSignInForm>(&card.body);
        const auto* pending = form != nullptr && form->pending ? &*form->pending : nullptr;
        const auto* signedIn = std::get_if<OnboardingSignedIn>(&card.body);
        const auto* permission = std::get_if<OnboardingPermissionBody>(&card.body);
        const auto* gestures = std::get_if<OnboardingGesturesBody>(&card.body);
        QStringList sentences;
        if (gestures != nullptr) {
            for (const OnboardingGesture& gesture : gestures->gestures) {
                sentences.append("• " + styled(gesture.text));
            }
        }
        const QPalette palette = appearance_.palette();
        // In the order of kCardRoles.
        cards.append(QVariantList{
            static_cast<int>(card.step),
            QString::fromStdString(card.stepLabel).toUpper(),
            QString::fromStdString(card.badgeText()),
            card.done ? appearance_.success() : palette.color(QPalette::Highlight),
            card.done ? appearance_.success() : palette.color(QPalette::Mid),
            QString::fromStdString(card.title),
            QString::fromStdString(card.caption),
            card.done,
            kindName(card),
            form != nullptr ? button(form->google) : button(std::nullopt),
            form != nullptr ? button(form->signUp) : button(std::nullopt),
            form != nullptr ? button(form->signIn) : button(std::nullopt),
            QString::fromStdString(form != nullptr ? form->error.value_or("") : ""),
            QString::fromStdString(pending != nullptr ? pending->note : ""),
            pending != nullptr ? button(pending->resend) : button(std::nullopt),
            QString::fromStdString(pending != nullptr ? pending->resendNotice.value_or("") : ""),
            QString::fromStdString(signedIn != nullptr ? signedIn->account : ""),
            signedIn != nullptr ? button(signedIn->signOut) : button(std::nullopt),
            permission != nullptr ? button(permission->button) : button(std::nullopt),
            QString::fromStdString(permission != nullptr ? permission->note.value_or("") : ""),
            sentences,
            gestures != nullptr ? button(gestures->finish) : button(std::nullopt),
            QString::fromStdString(form != nullptr ? form->browserWait.value_or("") : ""),
            QString::fromStdString(permission != nullptr ? permission->snippet.value_or("") : ""),
            permission != nullptr ? button(permission->copy) : button(std::nullopt),
        });
    }
    // The grants are read again every second: only what changed is redrawn.
    cards_.setRows(std::move(cards));
    // The cards tell the view themselves; the rest only when it changed.
    if (std::exchange(shownComplete_, content_.complete) != content_.complete ||
        std::exchange(shownFields_, {fields_.email, fields_.password}) !=
            std::pair(fields_.email, fields_.password)) {
        // `complete`, `email` and `password` share this signal, so a change in one makes QML read
        // all three again.
        Q_EMIT changed();
    }
}

// Built from constants alone and not from any state, which is why the property can be CONSTANT and
// needs no signal.
OnboardingTexts OnboardingBridge::texts() const {
    OnboardingTexts texts;
    texts.title = text(OnboardingModel::kTitle);
    texts.subtitle = text(OnboardingModel::kSubtitle);
    texts.emailPlaceholder = text(OnboardingModel::kEmailPlaceholder);
    texts.passwordPlaceholder = text(OnboardingModel::kPasswordPlaceholder);
    texts.emailName = text(OnboardingModel::kEmailName);
    texts.passwordName = text(OnboardingModel::kPasswordName);
    texts.doneName = text(OnboardingModel::kDoneName);
    texts.doneGlyph = text(OnboardingModel::kDoneGlyph);
    texts.orText = text(OnboardingModel::kDividerText);
    texts.agreement = text(OnboardingModel::kAgreementText);
    texts.terms = text(OnboardingModel::kTermsLabel);
    texts.andText = text(OnboardingModel::kAgreementJoin);
    texts.privacy = text(OnboardingModel::kPrivacyLabel);
    texts.termsURL = text(OnboardingModel::kTermsURL);
    texts.privacyURL = text(OnboardingModel::kPrivacyURL);
    return texts;
}

// Ids outside the list are ignored, among them the -1 of a hidden button. With three actions
// stored, 0 to 2 are carried out and 3 does nothing.
void OnboardingBridge::press(int id) {
    if (id < 0 || static_cast<std::size_t>(id) >= actions_.size()) {
        return;
    }
    perform(actions_[static_cast<std::size_t>(id)]);
}

// Sign-in, sign-out and the microphone request are coroutines, so they are spawned on the main
// queue and not awaited here. The settings and cancel actions are plain calls.
void OnboardingBridge::perform(const OnboardingAction& action) {
    using Kind = OnboardingAction::Kind;
    MainQueue& queue = controller_.queue();
    switch (action.kind) {
        case Kind::signInWithGoogle:
            spawn(queue, performSignIn(auth_, SignInPanelModel::continueWithGoogle()));
            break;
        case Kind::cancelWebSignIn:
            auth_.cancelWebSignIn();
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
            // The lambda captures nothing and takes what it needs as parameters: a coroutine keeps
            // its parameters in its own frame, while captures would end with the lambda when this
            // case is left.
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
        case Kind::copy:
            // Optional like `keysSnippet`; without it the press does nothing.
            if (shell_.copy) {
                shell_.copy(action.text);
            }
            break;
        case Kind::finish:
            kLog.info("onboarding finished by the user");
            // Called without a test, as `openURL` is in `openLink`, so the Shell must be given
            // both.
            shell_.close();
            break;
    }
}

// Rebuilds on each edit because signing in uses the email and password stored in the button's
// action, not the fields at the time of the press.
void OnboardingBridge::setEmail(const QString& email) {
    fields_.email = email.toStdString();
    refresh();
}

void OnboardingBridge::setPassword(const QString& password) {
    fields_.password = password.toStdString();
    refresh();
}

// Changes the bridge's own copy of the wording; the new text reaches QML through the rebuilt
// cards.
void OnboardingBridge::setChordText(std::string_view chordText) {
    wording_.setChord(chordText);
    refresh();
}

void OnboardingBridge::openLink(const QString& url) {
    shell_.openURL(url.toStdString());
}

}  // namespace talvo
