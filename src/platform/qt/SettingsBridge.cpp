/*
 * Joins the settings window in QML to the models and services behind it. Calls from QML go to a
 * model, or to a service or callback in general_, and a change comes back as the one signal
 * changed(), on which QML reads the views again. Those views are built afresh from current state
 * at each read, so they hold nothing that could go stale. Two things travel apart from this: the
 * shortcut rows, kept in a list model that must be filled before changed() goes out, and the
 * microphone level, which has its own signal because it moves far more often than the rest.
 */
#include "platform/qt/SettingsBridge.h"

#include <sys/stat.h>

#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <cmath>
#include <optional>
#include <utility>

#include "platform/linux/AtomicFile.h"
#include "platform/qt/FileDialog.h"
#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("Settings");

// The length is passed along because a string_view need not end in a null character.
QString text(std::string_view view) {
    return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
}

// The views have plain strings only, so an empty one stands for no value.
QString optionalText(const std::optional<std::string>& value) {
    return QString::fromStdString(value.value_or(""));
}

// Row ids go out to QML as text and come back through here. Text that does not parse gives no id,
// and the callers then do nothing.
std::optional<Uuid> uuidFrom(const QString& text) {
    return Uuid::parse(text.toStdString());
}

// The order is a contract with showRows, which fills a row by position. RowsModel checks only how
// many values there are, so two swapped ones would show up under each other's names without an
// assertion.
const QList<QByteArray> kShortcutRoles{"id",        "badge",    "name",        "prompt",
                                       "editLabel", "editName", "deleteLabel", "deleteName"};

// A setting's choices as its combo box lists them, and where the chosen one stands.
template <typename Choice, std::size_t N, typename Label>
std::pair<QStringList, int> listed(const Choice (&choices)[N], Choice chosen, Label label) {
    QStringList labels;
    int index = 0;
    for (Choice choice : choices) {
        // The labels gathered so far number the same as the position of this choice: at the third,
        // two are in the list and the index is 2. A chosen value that is not among the choices
        // leaves the index at 0.
        if (choice == chosen) {
            index = static_cast<int>(labels.size());
        }
        labels << text(label(choice));
    }
    return {labels, index};
}

// The choice at `index`, or none when the view asks for one that is not offered.
template <typename Choice, std::size_t N>
std::optional<Choice> choiceAt(const Choice (&choices)[N], int index) {
    // With three choices, 0 to 2 pass. A combo box with nothing selected reports -1, which ends
    // here as well.
    if (index < 0 || static_cast<std::size_t>(index) >= N) {
        return std::nullopt;
    }
    return choices[index];
}

}  // namespace

Task<std::optional<std::string>> QtExportDestination::choosePath(std::string fileName,
                                                                 std::string title) {
    return askForFile(std::move(title), std::move(fileName), true);
}

Expected<Done> QtExportDestination::write(const std::string& path, const std::string& bytes) {
    // The export is the user's own data: readable by them alone.
    return replaceFileAtomically(path, bytes, S_IRUSR | S_IWUSR, S_IRWXU);
}

void QtExportDestination::reveal(const std::string& path) {
    // The folder is opened, not the file, which the desktop would hand to the application for its
    // type. For /tmp/a/export.json that is /tmp/a.
    const QString folder = QFileInfo(QString::fromStdString(path)).absolutePath();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) {
        kLog.notice("no file manager opened %{public}s", folder.toStdString());
    }
}

// Members are built in the order the header declares them, whatever the order here: destination_
// comes before account_, which is given it. shortcutRows_ gets no key role, so its rows are
// matched by position: deleting the second of three shortcuts rewrites row 1 with the third's
// values and drops the last row.
SettingsBridge::SettingsBridge(MainQueue& queue, CommandStore& store, Account& auth,
                               DataExport& exporter, AutostartEntry autostart, General general)
    : queue_(queue),
      shortcuts_(queue, store, ""),
      account_(queue, auth, exporter, destination_),
      autostart_(std::move(autostart)),
      general_(std::move(general)),
      shortcutRows_(kShortcutRoles) {
    // Generic, because the editor and the account content it observes are of different types. The
    // value itself is not used, as the views read it from the models.
    auto follow = [this](const auto&) { Q_EMIT changed(); };
    subscriptions_.push_back(shortcuts_.list().observe([this](const ShortcutsList&) {
        // Before changed(), so that rows and count text agree when QML reads them again.
        showRows();
        Q_EMIT changed();
    }));
    subscriptions_.push_back(shortcuts_.editor().observe(follow));
    subscriptions_.push_back(account_.content().observe(follow));
    if (general_.history != nullptr) {
        historyChanged_ = general_.history->changed.connect([this] { Q_EMIT changed(); });
    }
    if (general_.microphones) {
        microphonesChanged_ = general_.microphones->changed().connect([this] {
            // The meter follows the microphone chosen, or the one it falls back to.
            if (meter_ && meter_->running()) {
                meter_->start(general_.microphones->sourceToOpen());
            }
            Q_EMIT changed();
        });
    }
    if (general_.audio != nullptr) {
        meter_ = std::make_unique<MicrophoneMeter>(queue, *general_.audio);
        levelShown_ = meter_->level().observe([this](float) { Q_EMIT levelChanged(); },
                                              {.changesOnly = true});
    }
    // Fills the rows from the list as it stands now. Calling it again with equal rows costs
    // nothing, since RowsModel signals only differences.
    showRows();
}

// The order matters. Left to themselves, members are destroyed in reverse order of declaration, so
// meter_ would go while levelShown_ and microphonesChanged_ were still connected. Both are
// cancelled first: one would emit from an object being destroyed, the other uses meter_.
SettingsBridge::~SettingsBridge() {
    // The meter's last level, as it stops, tells nobody.
    levelShown_.cancel();
    microphonesChanged_.cancel();
    meter_.reset();
}

double SettingsBridge::microphoneLevel() const {
    return meter_ ? meter_->level().get() : 0.0;
}

void SettingsBridge::setMicrophone(int index) {
    if (!general_.microphones) {
        return;
    }
    // One list serves both the range check and the choice, so the index cannot be checked against
    // one and used on another. Nothing is emitted here; a refresh comes through the connection to
    // the microphones' changed().
    const std::vector<MicrophoneChoice::Option> options = general_.microphones->options();
    if (index >= 0 && static_cast<std::size_t>(index) < options.size()) {
        general_.microphones->choose(options[static_cast<std::size_t>(index)]);
    }
}

void SettingsBridge::generalShown(bool shown) {
    if (!meter_) {
        return;
    }
    // A second call with true leaves a running meter as it is, while false stops it without asking
    // whether it runs.
    if (shown && !meter_->running()) {
        meter_->start(general_.microphones ? general_.microphones->sourceToOpen() : "");
    } else if (!shown) {
        meter_->stop();
    }
}

void SettingsBridge::setSoundCues(bool on) {
    if (general_.cues) {
        general_.cues->setEnabled(on);
    }
    // Sent even when there are no cues, so that QML goes back to the state actually held.
    Q_EMIT changed();
}

void SettingsBridge::setCueVolume(int percent) {
    if (general_.cues) {
        // The view counts in percent and the cues in fractions: 35 becomes 0.35. general()
        // converts back.
        general_.cues->chooseVolume(percent / 100.0);
    }
    Q_EMIT changed();
}

void SettingsBridge::setPauseMedia(bool on) {
    if (general_.media) {
        general_.media->setEnabled(on);
    }
    Q_EMIT changed();
}

void SettingsBridge::showRows() {
    // Rebuilds the whole list at each call and leaves it to setRows to find what changed.
    QList<QVariantList> rows;
    for (const ShortcutRow& row : shortcuts_.list().get().rows) {
        // In the order of kShortcutRoles.
        rows.append(QVariantList{
            QString::fromStdString(row.id.string()), QString::fromStdString(row.badge),
            QString::fromStdString(row.name), QString::fromStdString(row.prompt),
            text(ShortcutRow::kEditButton), QString::fromStdString(row.editName()),
            text(ShortcutRow::kDeleteButton), QString::fromStdString(row.deleteName())});
    }
    shortcutRows_.setRows(std::move(rows));
}

ShortcutsView SettingsBridge::shortcuts() const {
    const ShortcutsList& list = shortcuts_.list().get();
    ShortcutsView view;
    view.countText = QString::fromStdString(list.countText);
    view.empty = list.empty;
    view.promptLines = ShortcutRow::kPromptLines;
    return view;
}

QString SettingsBridge::firstControl(int tab) const {
    using Model = SettingsWindowModel;
    // Checked before the cast, so the model is never asked about a tab number outside this range.
    // The bound names the vocabulary tab: a tab numbered after it would get an empty string until
    // this line is changed.
    if (tab < 0 || tab > static_cast<int>(Model::Tab::vocabulary)) {
        return {};
    }
    // There is no default, so a compiler that warns about unhandled enumerators points here when a
    // control is added. startAtLogin leaves the switch for the last return, which also gives the
    // function a result on every path.
    switch (Model::firstControl(static_cast<Model::Tab>(tab), account_.content().get().signedIn)) {
        case Model::Control::addShortcut:
            return "addShortcut";
        case Model::Control::exportData:
            return "exportButton";
        case Model::Control::accountTab:
            return "accountTab";
        case Model::Control::addWord:
            return "addWord";
        case Model::Control::vocabularyTab:
            return "vocabularyTab";
        case Model::Control::startAtLogin:
            break;
    }
    return "startAtLogin";
}

ShortcutEditorView SettingsBridge::editor() const {
    ShortcutEditorView view;
    const std::optional<ShortcutEditorContent>& editor = shortcuts_.editor().get();
    if (!editor) {
        // The default view has open set to false, which is what keeps the sheet hidden.
        return view;
    }
    view.open = true;
    view.title = QString::fromStdString(editor->title);
    view.name = QString::fromStdString(editor->draft.name);
    view.letter = QString::fromStdString(editor->draft.letter);
    view.prompt = QString::fromStdString(editor->draft.prompt);
    view.canSave = editor->canSave;
    view.letterNotice = QString::fromStdString(editor->letterNotice);
    return view;
}

AccountTabView SettingsBridge::account() const {
    const AccountTabContent& content = account_.content().get();
    AccountTabView view;
    view.signedIn = content.signedIn;
    view.identity = QString::fromStdString(content.identity);
    view.exporting = content.exporting;
    view.exportError = optionalText(content.exportError);
    if (content.exportSaved) {
        view.exportSaved = text(AccountSettingsModel::kSavedMark) + " " +
                           QString::fromStdString(*content.exportSaved);
    }
    view.version =
        QString::fromStdString(AccountSettingsModel::versionText(general_.version, general_.build));
    return view;
}

// Start at login, the refused combinations and the state of the keys are asked for anew at each
// read, so they are current whenever changed() goes out. A service or callback that is absent
// leaves its fields at the defaults in GeneralTabView.
GeneralTabView SettingsBridge::general() const {
    GeneralTabView view;
    std::tie(view.substitutes, view.substitute) =
        listed(kFnSubstituteChoices, general_.substitute, fnSubstituteLabel);
    std::tie(view.appearances, view.appearance) =
        listed(kAppearanceChoices, general_.appearance, appearanceLabel);
    QStringList refused;
    if (general_.refusedGrabs) {
        for (const std::string& combination : general_.refusedGrabs()) {
            refused << QString::fromStdString(combination);
        }
    }
    // Without this test the label would stand alone when no combination is refused. With two, they
    // follow it separated by a comma.
    if (!refused.isEmpty()) {
        view.refused = text(SettingsWindowModel::kRefusedLabel) + " " + refused.join(", ");
    }
    view.startAtLogin = autostart_.enabled();
    view.startAtLoginError = optionalText(autostartError_);
    view.spokenPunctuation = general_.spokenPunctuation;
    if (general_.microphones) {
        for (const MicrophoneChoice::Option& option : general_.microphones->options()) {
            view.microphones << QString::fromStdString(option.label);
        }
        view.microphone = general_.microphones->selectedIndex();
    }
    if (general_.cues) {
        view.soundCues = general_.cues->enabled();
        // Rounded, not cut off: 29 percent is held as 0.29, and 0.29 * 100 comes out just under 29
        // in a double, so a plain cast would show 28.
        view.cueVolume = static_cast<int>(std::lround(general_.cues->volume() * 100));
    }
    view.pauseMedia = general_.media && general_.media->enabled();
    view.chord = QString::fromStdString(dictationChordText(general_.substitute));
    view.logFile = QString::fromStdString(general_.logFile);
    const KeysSetupSection keys =
        keysSetupSection(general_.words, general_.keysInPlace && general_.keysInPlace(),
                         general_.keysSnippet ? general_.keysSnippet() : std::string());
    view.keysShown = keys.shown;
    view.keysTitle = QString::fromStdString(keys.title);
    view.keysNote = QString::fromStdString(keys.note);
    view.keysSnippet = QString::fromStdString(keys.snippet);
    view.keysInPlace = keys.inPlace;
    if (general_.history != nullptr) {
        std::tie(view.retentions, view.retention) =
            listed(kHistoryRetentionChoices, general_.history->retention(), historyRetentionLabel);
        // Only whether anything comes back is of interest here; exportHistory reads the full list.
        view.historyEmpty = general_.history->entries(1).empty();
    }
    if (retentionQuestion_) {
        view.retentionAsking = true;
        view.retentionQuestionTitle = QString::fromStdString(retentionQuestion_->title);
        view.retentionQuestionText = QString::fromStdString(retentionQuestion_->text);
        view.retentionQuestionConfirm = QString::fromStdString(retentionQuestion_->confirm);
    }
    view.historyExportError = optionalText(historyExportError_);
    view.historyExportSaved = historyExportSaved_ ? text(AccountSettingsModel::kSavedMark) + " " +
                                                        optionalText(historyExportSaved_)
                                                  : QString();
    return view;
}

// Choosing does not apply anything yet. The choice waits in pendingRetention_ with its question,
// and general() goes on showing the retention in force. confirmRetention applies it and
// cancelRetention drops it. A second choice made meanwhile replaces the first, question included.
void SettingsBridge::setRetention(int index) {
    const std::optional<HistoryRetention> chosen = choiceAt(kHistoryRetentionChoices, index);
    if (!chosen || general_.history == nullptr) {
        return;
    }
    retentionQuestion_ = retentionQuestion(*chosen, general_.history->removedBy(*chosen));
    // Set before the test below, because confirmRetention applies what it finds here. With no
    // question to ask, the choice takes effect at once.
    pendingRetention_ = chosen;
    if (!retentionQuestion_) {
        confirmRetention();
        return;
    }
    Q_EMIT changed();
}

void SettingsBridge::confirmRetention() {
    if (pendingRetention_ && general_.history != nullptr) {
        general_.history->setRetention(*pendingRetention_);
    }
    // Does not undo the retention just set: it clears the pending choice and the question and
    // tells QML. Confirming with nothing pending does only this.
    cancelRetention();
}

void SettingsBridge::cancelRetention() {
    pendingRetention_.reset();
    retentionQuestion_.reset();
    // Makes the combo box read the retention in force again, in place of the one the user picked
    // and gave up.
    Q_EMIT changed();
}

void SettingsBridge::clearHistory() {
    if (general_.history != nullptr) {
        // No changed() here: the view follows the history's own signal, connected in the
        // constructor.
        general_.history->clear();
    }
}

void SettingsBridge::exportHistory() {
    if (general_.history == nullptr) {
        return;
    }
    historyExportError_.reset();
    historyExportSaved_.reset();
    // The lambda captures nothing on purpose. Its object is gone when exportHistory returns, while
    // the coroutine is still waiting for the dialog; captures would go with it, but parameters are
    // kept in the coroutine's own frame.
    auto run = [](SettingsBridge& bridge, std::weak_ptr<const int> alive) -> Task<> {
        Task<std::optional<std::string>> choosing =
            bridge.destination_.choosePath(std::string(SettingsWindowModel::kExportHistoryFileName),
                                           std::string(SettingsWindowModel::kExportHistoryTitle));
        const std::optional<std::string> path = co_await choosing;
        // The dialog can outlast the bridge, so alive is tested before bridge is touched again.
        // Without a path there is nothing to write, and neither result is set.
        if (alive.expired() || !path) {
            co_return;
        }
        // Read after the dialog has closed, so dictations added while it was open are exported
        // too. From here to the end nothing is awaited, so the one test of alive is enough on the
        // main thread.
        const std::string json = historyExportJson(bridge.general_.history->entries(),
                                                   QDateTime::currentSecsSinceEpoch());
        const Expected<Done> written = bridge.destination_.write(*path, json);
        if (written) {
            bridge.historyExportSaved_ = *path;
            kLog.notice("history exported (%ld bytes)", static_cast<long>(json.size()));
        } else {
            bridge.historyExportError_ = written.error().description;
        }
        Q_EMIT bridge.changed();
    };
    // The token is a weak pointer tied to owner_, so it expires with the bridge.
    spawn(queue_, run(*this, owner_.token()));
}

void SettingsBridge::setSubstitute(int index) {
    const std::optional<FnSubstitute> chosen = choiceAt(kFnSubstituteChoices, index);
    if (!chosen) {
        return;
    }
    // The bridge's own copy is updated first, as the views are built from it and not from what the
    // callback stores. The chord follows from it, so changed() also renews texts(), where the
    // chord is part of the explanation and the letter label.
    general_.substitute = *chosen;
    if (general_.chooseSubstitute) {
        general_.chooseSubstitute(general_.substitute);
    }
    Q_EMIT changed();
}

void SettingsBridge::setAppearance(int index) {
    const std::optional<Appearance> chosen = choiceAt(kAppearanceChoices, index);
    if (!chosen) {
        return;
    }
    general_.appearance = *chosen;
    // The callback may be unset; the choice then lives only in general_, and the window still
    // shows it.
    if (general_.chooseAppearance) {
        general_.chooseAppearance(general_.appearance);
    }
    Q_EMIT changed();
}

void SettingsBridge::setSpokenPunctuation(bool on) {
    general_.spokenPunctuation = on;
    if (general_.chooseSpokenPunctuation) {
        general_.chooseSpokenPunctuation(on);
    }
    Q_EMIT changed();
}

SettingsTexts SettingsBridge::texts() const {
    using S = ShortcutsModel;
    using A = AccountSettingsModel;
    // The texts are not entirely fixed: two of them name this chord, which is why the property is
    // read again on changed() and is not constant.
    const std::string chord = dictationChordText(general_.substitute);
    SettingsTexts texts;
    texts.shortcutsTab = text(SettingsWindowModel::kShortcutsTab);
    texts.accountTab = text(SettingsWindowModel::kAccountTab);
    texts.generalTab = text(SettingsWindowModel::kGeneralTab);
    texts.appearanceLabel = text(SettingsWindowModel::kAppearanceLabel);
    texts.heading = text(S::kHeading);
    texts.explanation = QString::fromStdString(S::explanationFor(chord));
    texts.add = text(S::kAddButton);
    texts.emptyTitle = text(S::kEmptyTitle);
    texts.emptyHint = text(S::kEmptyHint);
    texts.nameLabel = text(S::kNameLabel);
    texts.namePlaceholder = text(S::kNamePlaceholder);
    texts.letterLabel = QString::fromStdString(S::letterLabelFor(chord));
    texts.letterPlaceholder = text(S::kLetterPlaceholder);
    texts.promptLabel = text(S::kPromptLabel);
    texts.cancel = text(S::kCancelButton);
    texts.save = text(S::kSaveButton);
    texts.notSignedIn = text(A::kNotSignedIn);
    texts.notSignedInHint = QString::fromStdString(A::notSignedInHint(general_.words));
    texts.signedInCaption = text(A::kSignedInCaption);
    texts.exportDescription = text(A::kExportDescription);
    texts.exportButton = text(A::kExportButton);
    texts.exporting = text(A::kExportingName);
    texts.signOutDescription = QString::fromStdString(A::signOutDescription(general_.words));
    texts.signOutButton = text(A::kSignOutButton);
    texts.versionLabel = text(A::kVersionLabel);
    texts.startAtLogin = text(SettingsWindowModel::kStartAtLogin);
    texts.copy = text(SettingsWindowModel::kCopyLabel);
    texts.historyLabel = text(SettingsWindowModel::kHistoryLabel);
    texts.historyKeepLabel = text(SettingsWindowModel::kHistoryKeepLabel);
    texts.historyHint = text(SettingsWindowModel::kHistoryHint);
    texts.spokenPunctuation = text(SettingsWindowModel::kSpokenPunctuation);
    texts.spokenPunctuationHint = text(SettingsWindowModel::kSpokenPunctuationHint);
    texts.clearHistory = text(SettingsWindowModel::kClearHistoryButton);
    texts.clearHistoryTitle = text(SettingsWindowModel::kClearHistoryTitle);
    texts.clearHistoryText = text(SettingsWindowModel::kClearHistoryText);
    texts.clearHistoryConfirm = text(SettingsWindowModel::kClearHistoryConfirm);
    texts.exportHistory = text(SettingsWindowModel::kExportHistoryButton);
    texts.chordLabel = text(SettingsWindowModel::kChordLabel);
    texts.chordHint = text(SettingsWindowModel::kChordHint);
    texts.logLabel = text(SettingsWindowModel::kLogLabel);
    texts.microphoneLabel = text(SettingsWindowModel::kMicrophoneLabel);
    texts.microphoneHint = text(SettingsWindowModel::kMicrophoneHint);
    texts.soundCues = text(SettingsWindowModel::kSoundCues);
    texts.cueVolumeLabel = text(SettingsWindowModel::kCueVolumeLabel);
    texts.pauseMedia = text(SettingsWindowModel::kPauseMedia);
    texts.pauseMediaHint = text(SettingsWindowModel::kPauseMediaHint);
    texts.substituteLabel = text(SettingsWindowModel::kSubstituteLabel);
    texts.substituteHint = text(SettingsWindowModel::kSubstituteHint);
    texts.width = SettingsWindowModel::kSize.width;
    texts.height = SettingsWindowModel::kSize.height;
    return texts;
}

void SettingsBridge::shortcutsShown(bool shown) {
    if (shown) {
        shortcuts_.appeared();
    } else {
        shortcuts_.disappeared();
    }
}

void SettingsBridge::addShortcut() {
    shortcuts_.add();
    kLog.info("shortcut editor opened for a new shortcut");
}

void SettingsBridge::editShortcut(const QString& id) {
    // Editing only opens the sheet in the model; the editor's observer then announces it to QML.
    if (const std::optional<Uuid> uuid = uuidFrom(id)) {
        shortcuts_.edit(*uuid);
    }
}

void SettingsBridge::removeShortcut(const QString& id) {
    if (const std::optional<Uuid> uuid = uuidFrom(id)) {
        shortcuts_.remove(*uuid);
    }
}

void SettingsBridge::setName(const QString& name) {
    shortcuts_.setName(name.toStdString());
}

void SettingsBridge::setPrompt(const QString& prompt) {
    shortcuts_.setPrompt(prompt.toStdString());
}

QString SettingsBridge::setLetter(const QString& letter) {
    // The model decides what remains of the typed text, and that is returned for the field to
    // show.
    const QString kept = QString::fromStdString(shortcuts_.setLetter(letter.toStdString()));
    // Even when the letter kept is the one before, the field must drop what was refused.
    Q_EMIT changed();
    return kept;
}

void SettingsBridge::cancelEditor() {
    // The sheet reports its closing however it closed, the model's own closing included.
    if (shortcuts_.editor().get()) {
        shortcuts_.cancel();
    }
}

void SettingsBridge::saveEditor() {
    // Neither the rows nor the sheet is touched here. Both follow from the observers of the list
    // and the editor.
    shortcuts_.save();
}

void SettingsBridge::exportData() {
    // Progress, error and saved path arrive later through the observer of the account content.
    account_.exportData();
}

void SettingsBridge::signOut() {
    account_.signOut();
}

void SettingsBridge::setStartAtLogin(bool enabled) {
    // The result decides only the message. Whether the switch shows on or off comes from
    // autostart_.enabled(), read again on changed(), so after a failure it shows the real state. A
    // success clears an earlier error.
    const Expected<Done> done = autostart_.setEnabled(enabled);
    if (done) {
        autostartError_.reset();
        kLog.info("start at login %{public}s", enabled ? "on" : "off");
    } else {
        autostartError_ = done.error().description;
        kLog.error("start at login: %{public}s", done.error().description);
    }
    Q_EMIT changed();
}

void SettingsBridge::copyKeysSnippet() {
    // Both callbacks are needed. The snippet is made anew at the moment of copying, so it can be
    // newer than the one on screen.
    if (general_.copy && general_.keysSnippet) {
        general_.copy(general_.keysSnippet());
    }
}

}  // namespace talvo
