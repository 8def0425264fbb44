/*
 * Turns the state of the account, recording, permissions, hotkey and history into the rows and
 * form values that QML draws, and carries presses back to the objects that act on them. Every
 * observed change leads to refresh(), which gathers all inputs anew, has menuPanelContent() decide
 * the content, and updates the row model only if something differs. QML sends back a row index or
 * a shortcut, which is looked up in content_, so content_ must match the rows last drawn. Sign-in
 * goes its own way, from the form held in signIn_ through run() to a spawned task.
 */
#include "platform/qt/MenuPanelBridge.h"

#include <QDateTime>

#include "account/AuthManager.h"
#include "app/AppController.h"
#include "platform/qt/QtAppearance.h"
#include "runtime/Log.h"
#include "ui/PermissionStatus.h"

namespace talvo {

namespace {

constexpr Logger kLog("Menu");

// The size is passed along because a string view need not end in a null character.
QString text(std::string_view view) {
    return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
}

// Gives the value of the "kind" role. The footer leaves the switch so that the function ends in a
// return, and with no default case a compiler can warn about a kind not listed.
const char* kindName(MenuRowKind kind) {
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
        case MenuRowKind::recent:
            return "recent";
        case MenuRowKind::footer:
            break;
    }
    return "footer";
}

// Values are matched to roles by position: the fourth, "markShown", takes the fourth value
// refresh() appends, row.icon.has_value(). Adding or moving a role means the same change there.
const QList<QByteArray> kRowRoles{"kind",       "label",     "detail",    "markShown",
                                  "markGlyph",  "markColor", "markName",  "actionLabel",
                                  "actionName", "hasAction", "available", "shortcut"};

// Wraps the request in a task without a result, to be spawned. The answer is dropped here because
// the panel follows permissions.microphone(). The permissions object must outlive the task.
Task<> requestMicrophone(PermissionStatus& permissions) {
    Task<bool> asking = permissions.requestMicrophone();
    co_await asking;
}

}  // namespace

MenuPanelBridge::MenuPanelBridge(AppController& controller, Parts parts, std::string chordText,
                                 std::optional<std::string> version,
                                 std::optional<std::string> build, Shell shell)
    : controller_(controller),
      session_(parts.session),
      transcription_(parts.transcription),
      updater_(parts.updater),
      auth_(parts.auth),
      permissions_(parts.permissions),
      appearance_(parts.appearance),
      words_(std::move(parts.words)),
      history_(parts.history),
      chordText_(std::move(chordText)),
      version_(std::move(version)),
      build_(std::move(build)),
      shell_(std::move(shell)),
      rows_(kRowRoles) {
    // Rows hold colours already resolved by tint(), so equal content can still need new rows.
    // Clearing drawn_ gets refresh() past its comparison.
    QObject::connect(&appearance_, &QtAppearance::changed, this, [this] {
        drawn_ = false;
        refresh();
    });
    // The new value is ignored, since refresh() reads every source again; one generic lambda thus
    // serves observables of different types. The subscriptions are kept as members because the
    // callbacks capture this.
    auto follow = [this](const auto&) { refresh(); };
    subscriptions_.push_back(auth_.status().observe(follow));
    subscriptions_.push_back(auth_.session().observe(follow));
    subscriptions_.push_back(auth_.lastError().observe(follow));
    subscriptions_.push_back(session_.state().observe(follow));
    subscriptions_.push_back(controller_.isTranscribing.observe(follow));
    subscriptions_.push_back(transcription_.status().observe(follow));
    subscriptions_.push_back(controller_.hotkeyActive.observe(follow));
    subscriptions_.push_back(permissions_.microphone().observe(follow));
    subscriptions_.push_back(permissions_.accessibility().observe(follow));
    subscriptions_.push_back(permissions_.inputMonitoring().observe(follow));
    if (history_ != nullptr) {
        historyChanged_ = history_->changed.connect([this] {
            // Must come before refresh(), which takes the dictations from the cached recent_ and
            // lastHasText_ and does not ask the history.
            readHistory();
            refresh();
        });
    }
    readHistory();
    refresh();
}

void MenuPanelBridge::readHistory() {
    // Read when it changes, not on every refresh: the panel refreshes each second.
    if (history_ != nullptr) {
        recent_ = history_->entries(MenuPanelModel::kRecentRows);
        // Asked of the history itself, because recent_ was fetched with a limit of kRecentRows and
        // cannot answer for older entries.
        lastHasText_ = history_->newestWithText().has_value();
    }
}

MenuPanelBridge::~MenuPanelBridge() = default;

void MenuPanelBridge::refresh() {
    // Goes first because the sign-in content compared further down is derived from this status and
    // error.
    signIn_.update(auth_.status().get(), auth_.lastError().get());
    MenuPanelInputs inputs;
    inputs.status = auth_.status().get();
    if (const std::optional<Session>& session = auth_.session().get()) {
        inputs.email = session->email;
    }
    inputs.recording = session_.state().get();
    inputs.isTranscribing = controller_.isTranscribing.get();
    inputs.provider = transcription_.status().get();
    inputs.microphone = permissions_.microphone().get();
    inputs.accessibility = permissions_.accessibility().get();
    inputs.inputMonitoring = permissions_.inputMonitoring().get();
    inputs.hotkeyActive = controller_.hotkeyActive.get();
    inputs.chordText = chordText_;
    inputs.words = words_;
    inputs.version = version_;
    inputs.build = build_;
    if (history_ != nullptr) {
        inputs.recent = recent_;
        inputs.lastHasText = lastHasText_;
        // One reading serves both the time and the offset, so the two agree even around a clock
        // change. Dividing as a double keeps the fraction: 1500 ms become 1.5 s. An hour ahead of
        // UTC gives an offset of 3600.
        const QDateTime now = QDateTime::currentDateTime();
        inputs.now = static_cast<double>(now.toMSecsSinceEpoch()) / 1000;
        inputs.utcOffsetSeconds = now.offsetFromUtc();
    }
    MenuPanelContent content = menuPanelContent(inputs);
    const SignInPanelContent signIn = signIn_.content().get();
    // The grants are read again every second: the view redraws only when something shows.
    if (content == content_ && signIn == shownSignIn_ && drawn_) {
        return;
    }
    // Stored before the model and the signal go out, since layout() and activate() read content_
    // and QML may call them as soon as it hears of the change.
    content_ = std::move(content);
    shownSignIn_ = signIn;
    drawn_ = true;

    QList<QVariantList> rows;
    for (const MenuRow& row : content_.rows) {
        // A row without an icon still fills all its roles, from a default PanelIcon; "markShown"
        // is what tells the two cases apart.
        const PanelIcon mark = row.icon.value_or(PanelIcon{});
        const QString label = QString::fromStdString(row.label);
        const QString actionLabel = QString::fromStdString(row.actionLabel);
        // In the order of kRowRoles. A permission's button names the permission it grants.
        rows.append(QVariantList{
            kindName(row.kind), label, QString::fromStdString(row.detail), row.icon.has_value(),
            text(mark.glyph()), appearance_.tint(mark.tint), text(mark.spokenName()), actionLabel,
            QString::fromStdString(row.actionName()), row.action != MenuAction::none, row.enabled,
            QString::fromStdString(row.shortcut)});
    }
    rows_.setRows(std::move(rows));
    Q_EMIT changed();
}

QString MenuPanelBridge::layout() const {
    switch (content_.layout) {
        case MenuLayout::loading:
            return "loading";
        case MenuLayout::signIn:
            return "signIn";
        case MenuLayout::signedIn:
            break;
    }
    return "signedIn";
}

// Reads signIn_ as it is now, not shownSignIn_, which only serves the comparison in refresh().
// That way an edit shows after setEmail() or setPassword(), which signal without a refresh.
SignInFormView MenuPanelBridge::signIn() const {
    const SignInPanelContent& content = signIn_.content().get();
    SignInFormView view;
    view.canSubmit = content.canSubmit;
    view.googleEnabled = content.googleEnabled;
    view.canCancelWebSignIn = content.canCancelWebSignIn;
    view.email = QString::fromStdString(signIn_.form().email);
    view.password = QString::fromStdString(signIn_.form().password);
    view.termsURL = QString::fromStdString(content.links.terms);
    view.privacyURL = QString::fromStdString(content.links.privacy);
    // A missing error or confirmation becomes an empty string. The status line has a flag of its
    // own, and its text and colour keep their defaults when there is none.
    view.error = QString::fromStdString(content.error.value_or(""));
    view.confirmation = QString::fromStdString(content.confirmation.value_or(""));
    view.statusShown = content.statusLine.has_value();
    if (content.statusLine) {
        view.statusText = QString::fromStdString(content.statusLine->text);
        view.statusColor = appearance_.tint(content.statusLine->icon.tint);
    }
    return view;
}

MenuPanelTexts MenuPanelBridge::texts() const {
    MenuPanelTexts texts;
    texts.signInTitle = SignInPanelText::kTitle;
    texts.google = SignInPanelText::kGoogleLabel;
    texts.cancel = SignInPanelText::kCancelLabel;
    texts.orText = SignInPanelText::kOrLabel;
    texts.emailPlaceholder = SignInPanelText::kEmailPlaceholder;
    texts.passwordPlaceholder = SignInPanelText::kPasswordPlaceholder;
    texts.emailName = SignInPanelText::kEmailName;
    texts.passwordName = SignInPanelText::kPasswordName;
    texts.signUp = SignInPanelText::kSignUpLabel;
    texts.signIn = SignInPanelText::kSignInLabel;
    texts.agreement = SignInPanelText::kAgreement;
    texts.terms = SignInPanelText::kTermsLabel;
    texts.andText = SignInPanelText::kAndLabel;
    texts.privacy = SignInPanelText::kPrivacyLabel;
    texts.loading = text(MenuPanelModel::kLoadingName);
    texts.width = MenuPanelModel::kSize.width;
    texts.padding = MenuPanelModel::kPadding;
    return texts;
}

void MenuPanelBridge::activate(int index) {
    // With five rows, 0 to 4 pass, while -1 and 5 do nothing.
    if (index < 0 || static_cast<std::size_t>(index) >= content_.rows.size()) {
        return;
    }
    // Copied because the action may lead to a refresh that replaces content_.rows while perform()
    // still uses the row.
    const MenuRow row = content_.rows[static_cast<std::size_t>(index)];
    if (row.enabled) {
        perform(row);
    }
}

void MenuPanelBridge::activateShortcut(const QString& shortcut) {
    for (const MenuRow& row : content_.rows) {
        // Rows without a shortcut are passed over, so an empty argument matches nothing. A
        // disabled row does not end the search: the first enabled match wins.
        if (!row.shortcut.empty() && QString::fromStdString(row.shortcut) == shortcut &&
            row.enabled) {
            perform(row);
            // The loop must end here, as the action may have replaced the rows it walks over.
            return;
        }
    }
}

void MenuPanelBridge::perform(const MenuRow& row) {
    // For the shell functions that default to empty, since calling an empty std::function throws.
    // showOnboarding, showSettings, quit and openURL are called directly, so whoever fills Shell
    // must set them.
    const auto call = [](const std::function<void()>& action) {
        if (action) {
            action();
        }
    };
    switch (row.action) {
        case MenuAction::none:
            break;
        case MenuAction::signOut:
            // Spawned because signing out is a task; the panel changes when the observed account
            // values do.
            spawn(controller_.queue(), auth_.signOut());
            break;
        case MenuAction::requestMicrophone:
            spawn(controller_.queue(), requestMicrophone(permissions_));
            break;
        case MenuAction::openAccessibilitySettings:
            permissions_.openAccessibilitySettings();
            break;
        case MenuAction::requestInputMonitoring:
            permissions_.requestInputMonitoring();
            break;
        case MenuAction::installHotkeyListener:
            controller_.retryHotkeyInstall();
            break;
        case MenuAction::showOnboarding:
            shell_.showOnboarding();
            break;
        case MenuAction::openSettings:
            shell_.showSettings();
            break;
        case MenuAction::checkForUpdates:
            updater_.checkForUpdates();
            break;
        case MenuAction::quit:
            shell_.quit();
            break;
        case MenuAction::openWebsite:
            shell_.openURL(row.url);
            break;
        case MenuAction::copyRecent:
            if (history_ != nullptr && shell_.copy) {
                // The row holds only a key to the entry, so the text is looked up at the press; if
                // the entry is gone, nothing is copied.
                if (const std::optional<HistoryEntry> entry = history_->find(row.entry)) {
                    shell_.copy(entry->text());
                }
            }
            break;
        case MenuAction::openHistory:
            call(shell_.showHistory);
            break;
        case MenuAction::pasteLastDictation:
            call(shell_.pasteLastDictation);
            break;
    }
}

void MenuPanelBridge::setEmail(const QString& email) {
    signIn_.setEmail(email.toStdString());
    // The row inputs do not include the form's fields, so a signal that makes QML read signIn()
    // again is enough.
    Q_EMIT changed();
}

void MenuPanelBridge::setPassword(const QString& password) {
    signIn_.setPassword(password.toStdString());
    Q_EMIT changed();
}

void MenuPanelBridge::submit(const QString& button) {
    // Any name other than "signUp" counts as signing in. When the model returns no action, nothing
    // is started.
    const std::optional<SignInAction> action =
        signIn_.submit(button == "signUp" ? SignInButton::signUp : SignInButton::signIn);
    if (action) {
        run(*action);
    }
}

void MenuPanelBridge::continueWithGoogle() {
    run(SignInPanelModel::continueWithGoogle());
}

void MenuPanelBridge::cancelWebSignIn() {
    kLog.info("sign-in panel: cancel the web sign-in");
    auth_.cancelWebSignIn();
}

void MenuPanelBridge::run(const SignInAction& action) {
    // Only the kind of action is logged. "Google" is the fallback, so a kind added later would be
    // logged under that name until it gets its own branch.
    kLog.info("sign-in panel: %{public}s", action.kind == SignInAction::Kind::signUp   ? "sign up"
                                           : action.kind == SignInAction::Kind::signIn ? "sign in"
                                                                                       : "Google");
    spawn(controller_.queue(), performSignIn(auth_, action));
}

void MenuPanelBridge::openLink(const QString& url) {
    shell_.openURL(url.toStdString());
}

void MenuPanelBridge::setChordText(std::string chordText) {
    // The chord is a plain member that nothing observes, so the refresh has to be called by hand.
    chordText_ = std::move(chordText);
    refresh();
}

void MenuPanelBridge::panelOpened() {
    // Tried before the refresh, so that a listener installed at once already shows in the rows.
    controller_.retryHotkeyInstall();
    // The dictations' times are read afresh: the clock moved on since they were drawn.
    refresh();
}

}  // namespace talvo
