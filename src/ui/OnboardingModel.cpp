/*
 * Turns the account state, the permission grants and the typed fields into plain data for the
 * onboarding window: cards with their texts, buttons and the action each button stands for.
 * `onboardingContent` is the entry point; it builds every card with `stepCard` and one of the body
 * builders, and keeps nothing between calls. No button's action is carried out here, so a change
 * shows only once the content is built again from fresh inputs. Wording that varies by desktop
 * arrives in `OnboardingWording`, whose chord texts `setChord` derives from one string.
 */
#include "ui/OnboardingModel.h"

#include <utility>

#include "net/HttpClient.h"
#include "runtime/Text.h"
#include "ui/SignInPanelModel.h"

namespace talvo {

namespace {

using Kind = OnboardingAction::Kind;

constexpr std::string_view kOpenSymbol = "arrow.up.right.square";
constexpr std::string_view kDoneSymbol = "checkmark";

// A step's button, unless the desktop offers nothing to press for it.
std::optional<OnboardingButton> optionalButton(const std::string& label, Kind kind) {
    if (label.empty()) {
        return std::nullopt;
    }
    return OnboardingButton{label, {kind}, true, kOpenSymbol};
}

// `symbol` is kept in the card as a view, not a copy, so its characters must outlive the card. The
// callers pass string literals; a temporary string would leave the view dangling.
OnboardingCard stepCard(OnboardingStep step, std::string_view symbol, bool done) {
    OnboardingCard card;
    card.step = step;
    card.stepLabel = "Step " + std::to_string(static_cast<int>(step));
    card.symbol = done ? kDoneSymbol : symbol;
    card.done = done;
    return card;
}

OnboardingCard::Body accountBody(const OnboardingInputs& inputs, const OnboardingFields& fields) {
    // The session decides before the status is looked at, so a signed-in account gets no form,
    // whatever `status` or `lastError` still holds.
    if (inputs.session) {
        // An empty address names no one, so it reads as having none.
        const std::optional<std::string>& email = inputs.session->email;
        return OnboardingSignedIn{email && !email->empty() ? *email : "Signed in",
                                  {"Sign out", {Kind::signOut}}};
    }
    OnboardingSignInForm form;
    form.google = {"Continue with Google", {Kind::signInWithGoogle}};
    // This replaces the Google button set just above, so the same place offers the way out. A
    // status has one kind, so the browser wait and the pending confirmation below do not appear
    // together.
    if (inputs.status.kind() == AuthStatus::Kind::waitingForBrowser) {
        form.browserWait = std::string(SignInPanelText::kBrowserWait);
        form.google = {std::string(SignInPanelText::kCancelLabel), {Kind::cancelWebSignIn}};
    }
    if (inputs.status.kind() == AuthStatus::Kind::pendingEmailConfirmation) {
        const std::string& pending = inputs.status.email();
        // Member by member: GCC 12 at -O3 takes a nested brace list's defaulted strings for
        // uninitialised.
        OnboardingPendingConfirmation confirmation;
        confirmation.note =
            "We sent a confirmation link to " + pending + ". Click it, then sign in below.";
        confirmation.resend.label = "Resend email";
        confirmation.resend.action.kind = Kind::resendConfirmation;
        confirmation.resend.action.email = pending;
        confirmation.resendNotice = fields.resendNotice;
        form.pending = std::move(confirmation);
    }
    // The rule is given the e-mail as typed, while the buttons below carry it trimmed.
    const bool enabled = canSubmit(inputs.status, fields.email, fields.password);
    const std::string email = trimmed(fields.email);
    // Both actions hold a copy of the fields as they are now, so the content has to be rebuilt
    // after an edit; otherwise the buttons would submit the earlier text and keep the earlier
    // enabled state.
    form.signUp = {"Sign up", {Kind::signUp, email, fields.password}, enabled};
    form.signIn = {"Sign in", {Kind::signIn, email, fields.password}, enabled};
    form.error = inputs.lastError;
    return form;
}

OnboardingPermissionBody microphoneBody(MicrophoneAuthorization microphone,
                                        const OnboardingWording& wording) {
    // `notDetermined` breaks out to the request button below; the other values return from inside
    // the switch. There is no `default`, so a compiler that checks switches over enums can point
    // out a value added later.
    switch (microphone) {
        case MicrophoneAuthorization::authorized:
            return {};
        case MicrophoneAuthorization::restricted:
        case MicrophoneAuthorization::denied:
            // The system prompts only once; after a refusal only the settings can grant it.
            return {OnboardingButton{wording.words.microphoneSettingsLabel,
                                     {Kind::openMicrophoneSettings},
                                     true,
                                     kOpenSymbol},
                    wording.words.microphoneDeclinedNote};
        case MicrophoneAuthorization::notDetermined:
            break;
    }
    return {OnboardingButton{"Allow microphone", {Kind::requestMicrophone}, true, "mic.fill"},
            std::nullopt};
}

// `lead` in bold, then the fallback chord in bold within "(or …)" when there is one.
std::vector<TextSpan> gestureText(std::string lead, const std::string& fallback,
                                  std::string_view afterFallback, std::string_view rest) {
    // With "Hold Fn", "Control+Alt" and the microphone gesture's texts this gives five spans, the
    // first and third bold: "Hold Fn (or Control+Alt if your keyboard doesn't send Fn), speak,
    // release…". Without a fallback just the lead and `rest` remain. No space is put before
    // `afterFallback` or `rest`, so each must bring its own.
    std::vector<TextSpan> text{{std::move(lead), true}};
    if (!fallback.empty()) {
        text.push_back({" (or ", false});
        text.push_back({fallback, true});
        text.push_back({std::string(afterFallback) + ")", false});
    }
    text.push_back({std::string(rest), false});
    return text;
}

OnboardingGesturesBody gesturesBody(bool complete, const OnboardingWording& wording) {
    // Both labels carry the same `finish` action, so an unfinished setup can be closed too.
    OnboardingButton finish{complete ? "Start using Talvo" : "Close", {Kind::finish}};
    // A shortcut of the desktop's own that runs a command: one gesture, with no Shift or letter.
    if (!wording.words.dictationHint.empty()) {
        return {{{"mic.fill",
                  {{"Press your Talvo shortcut", true},
                   {", speak, and press it again — Talvo types exactly what you said.", false}}}},
                std::move(finish)};
    }
    const std::string& key = wording.chordKey;
    // An empty fallback has to stay empty: joined without this check it would become " + a
    // letter", which `gestureText` would take for a real alternative and print in brackets.
    const std::string letterFallback =
        wording.fallbackChord.empty() ? "" : wording.fallbackChord + " + a letter";
    return {{
                {"mic.fill", gestureText("Hold " + key, wording.fallbackChord,
                                         " if your keyboard doesn't send Fn",
                                         ", speak, release — Talvo types exactly what you said.")},
                {"wand.and.stars",
                 gestureText("Hold " + key + " + Shift", wording.fallbackChordWithShift, "",
                             " — say an instruction instead and Talvo's AI carries it out "
                             "(answer a question, draft a reply, rewrite, translate…), typing "
                             "back the result.")},
                {"command", gestureText(key + " + a letter", letterFallback, "",
                                        " runs one of your own prompts — create these in "
                                        "Settings → Shortcuts.")},
            },
            std::move(finish)};
}

}  // namespace

void OnboardingWording::setChord(std::string_view chordText) {
    constexpr std::string_view kOr = " or ";
    // In "Fn or Control+Alt" the separator is found at 2, so the key is "Fn", the fallback starts
    // at 2 + 4 = 6 as "Control+Alt", and the Shift form is "Control+Alt+Shift". The first " or "
    // splits; a later one would stay in the fallback.
    const std::size_t at = chordText.find(kOr);
    if (at == std::string_view::npos) {
        chordKey = chordText;
        // Both must be emptied: a new wording starts with non-empty default fallbacks, and an
        // earlier call may have left others, which the gesture texts would go on offering.
        fallbackChord.clear();
        fallbackChordWithShift.clear();
        return;
    }
    chordKey = chordText.substr(0, at);
    fallbackChord = chordText.substr(at + kOr.size());
    fallbackChordWithShift = fallbackChord + "+Shift";
}

OnboardingWording OnboardingWording::forDesktop(PlatformWords words, std::string_view chordText) {
    OnboardingWording wording;
    wording.setChord(chordText);
    wording.words = std::move(words);
    return wording;
}

std::string OnboardingCard::badgeText() const {
    return done ? std::string(OnboardingModel::kDoneGlyph) : std::to_string(static_cast<int>(step));
}

void OnboardingFields::resendStarted() {
    resendNotice.reset();
}

void OnboardingFields::resendFinished(bool accepted) {
    // A refusal leaves the notice as it is. It is empty then only if `resendStarted` ran when the
    // request left; without that call an earlier success would still be showing.
    if (accepted) {
        resendNotice = std::string(OnboardingModel::kResendNotice);
    }
}

bool onboardingComplete(const OnboardingInputs& inputs) {
    // Only `authorized` counts for the microphone; the other three values leave setup incomplete
    // even when everything else is granted.
    return inputs.session.has_value() && inputs.microphone == MicrophoneAuthorization::authorized &&
           inputs.accessibility && inputs.inputMonitoring;
}

bool canSubmit(const AuthStatus& status, const std::string& email, const std::string& password) {
    // The same form as the sign-in panel's, under the same rule.
    return canSubmitSignIn(status, SignInForm{email, password});
}

OnboardingContent onboardingContent(const OnboardingInputs& inputs, const OnboardingFields& fields,
                                    const OnboardingWording& wording) {
    OnboardingContent content;
    content.complete = onboardingComplete(inputs);

    OnboardingCard account =
        stepCard(OnboardingStep::account, "person.crop.circle", inputs.session.has_value());
    account.title = "Sign in";
    account.caption = "Your account keeps your shortcuts in sync across your devices.";
    account.body = accountBody(inputs, fields);
    content.cards.push_back(std::move(account));
    // `complete` is already false here, since it needs a session. Grants already given stay off
    // the window too until someone signs in.
    if (!inputs.session) {
        return content;
    }

    const bool microphoneGranted = inputs.microphone == MicrophoneAuthorization::authorized;
    OnboardingCard microphone = stepCard(OnboardingStep::microphone, "mic.fill", microphoneGranted);
    microphone.title = "Allow the microphone";
    microphone.caption = "Talvo records what you say only while you hold the dictation hotkey.";
    microphone.body = microphoneBody(inputs.microphone, wording);
    content.cards.push_back(std::move(microphone));

    OnboardingCard accessibility =
        stepCard(OnboardingStep::accessibility, "hand.tap.fill", inputs.accessibility);
    accessibility.title = wording.words.accessibilityTitle;
    accessibility.caption = wording.words.accessibilityCaption;
    // Left untouched, this shows neither button nor note, which is the case of a grant given with
    // nothing to add.
    OnboardingPermissionBody accessibilityBody;
    if (!inputs.accessibility) {
        // Only the settings (or the desktop's own question) can grant it; there is no prompt.
        accessibilityBody = {optionalButton(wording.words.accessibilitySettingsLabel,
                                            Kind::openAccessibilitySettings),
                             wording.words.accessibilityNote};
    } else if (!wording.words.pasteDoneNote.empty()) {
        // The card still counts as done here; it just carries a note, with no button.
        accessibilityBody.note = wording.words.pasteDoneNote;
    }
    accessibility.body = std::move(accessibilityBody);
    content.cards.push_back(std::move(accessibility));

    OnboardingCard inputMonitoring =
        stepCard(OnboardingStep::inputMonitoring, "keyboard", inputs.inputMonitoring);
    inputMonitoring.title = wording.words.inputMonitoringTitle;
    inputMonitoring.caption = wording.words.inputMonitoringCaption;
    OnboardingPermissionBody inputMonitoringBody;
    if (!inputs.inputMonitoring) {
        // This assigns the whole body and so clears `snippet` and `copy`; those two have to be
        // filled after it.
        inputMonitoringBody = {
            optionalButton(wording.words.inputMonitoringButton, Kind::requestInputMonitoring),
            wording.words.inputMonitoringNote};
        if (!inputs.keysSnippet.empty()) {
            inputMonitoringBody.snippet = inputs.keysSnippet;
            OnboardingButton copy{std::string(OnboardingModel::kCopyLabel), {Kind::copy}};
            // The clipboard text travels in the action itself, so Copy yields exactly the snippet
            // the card shows.
            copy.action.text = inputs.keysSnippet;
            inputMonitoringBody.copy = std::move(copy);
        }
    }
    inputMonitoring.body = std::move(inputMonitoringBody);
    content.cards.push_back(std::move(inputMonitoring));

    // `done` stands for the whole setup here, not for a grant of its own, so one missing grant
    // changes the badge, title, caption and button label together.
    OnboardingCard gestures =
        stepCard(OnboardingStep::gestures, "checkmark.seal.fill", content.complete);
    gestures.title = content.complete ? "You're all set" : "Almost there";
    gestures.caption = content.complete
                           ? "Here's how to dictate, anywhere you can type:"
                           : "Finish the steps above — then here's how dictation works:";
    gestures.body = gesturesBody(content.complete, wording);
    content.cards.push_back(std::move(gestures));
    return content;
}

}  // namespace talvo
