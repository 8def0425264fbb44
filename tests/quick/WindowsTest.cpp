// The windows' QML with the application's own models over fakes: what only QML can get wrong
// (bindings, focus, accessible names) is checked by the tst_*.qml files beside this one.
#include <QDir>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest>
#include <memory>

#include "account/AuthManager.h"
#include "app/DictationHistory.h"
#include "commands/CommandStore.h"
#include "platform/qt/HUDBridge.h"
#include "platform/qt/HistoryBridge.h"
#include "platform/qt/MenuPanelBridge.h"
#include "platform/qt/OnboardingBridge.h"
#include "platform/qt/QmlModule.h"
#include "platform/qt/QtAppearance.h"
#include "platform/qt/SettingsBridge.h"
#include "platform/qt/VocabularyBridge.h"
#include "support/ControllerHarness.h"
#include "support/MemoryPreferences.h"
#include "support/ServiceFakes.h"
#include "ui/HUDViewModel.h"

namespace talvo::testing {

// The models the windows are served, and what a test changes about the world they show.
class Fixture : public QObject {
    Q_OBJECT

  public:
    // Leaves two separate accounts in different states: the panel and onboarding start with no
    // session announced, while the settings window starts signed in as `user`. The queue is
    // drained after each step so that its effects have landed before a window reads a model.
    Fixture() {
        service.announce(std::nullopt);
        harness.queue.runUntilIdle();
        account.signIn(user);
        harness.queue.runUntilIdle();
        // Joins the view model to the bridge the QML reads. The subscription has to be kept in
        // `following`, because dropping it would end the updates.
        following = hudModel.content().observe(
            [this](const HUDContent& content) { hud.setContent(content); });
    }

    // The account of the panel and onboarding: signed in with `email`, or signed out with "".
    Q_INVOKABLE void signIn(const QString& email) {
        if (email.isEmpty()) {
            spawn(harness.queue, auth.signOut());
        } else {
            spawn(harness.queue, performSignIn(auth, {SignInAction::Kind::signIn,
                                                      email.toStdString(), "secret1"}));
        }
        harness.queue.runUntilIdle();
    }
    // A new account waiting for its confirmation link.
    Q_INVOKABLE void signUp(const QString& email) {
        spawn(harness.queue,
              performSignIn(auth, {SignInAction::Kind::signUp, email.toStdString(), "secret1"}));
        harness.queue.runUntilIdle();
    }
    // The settings window's account.
    Q_INVOKABLE void signInToSettings(bool signedIn) {
        if (signedIn) {
            account.signIn(user);
        } else {
            spawn(harness.queue, account.signOut());
        }
        harness.queue.runUntilIdle();
    }
    // The keys as the user sets them up where the desktop asks them to: what the onboarding shows
    // to copy, and whether Talvo heard them.
    Q_INVOKABLE void setUpKeys(const QString& snippet, bool heard) {
        keysSnippet = snippet.toStdString();
        system.inputMonitoring = heard;
        permissions.refresh();
    }
    Q_INVOKABLE void grantMicrophone(bool granted) {
        system.microphone =
            granted ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied;
        permissions.refresh();
    }
    // "listening", "transcribing" or an error's message.
    Q_INVOKABLE void showHUD(const QString& status) {
        hudModel.update(status == "listening"      ? HUDStatus::listening()
                        : status == "transcribing" ? HUDStatus::transcribing()
                                                   : HUDStatus::error(status.toStdString()),
                        HUDFlavor::plain());
        harness.queue.runUntilIdle();
    }

    // A dictation in the history window's list: pasted, or failed with its recording kept.
    Q_INVOKABLE void addToHistory(const QString& words, bool failed) {
        HistoryEntry entry;
        entry.transcript = words.toStdString();
        entry.durationMs = 1000;
        std::vector<float> samples;
        if (failed) {
            entry.outcome = HistoryOutcome::failed;
            entry.failure = "Could not connect to the server.";
            samples.assign(16000, 0.25F);
            entry.transcript.clear();
        }
        dictations.record(std::move(entry), samples);
        harness.queue.runUntilIdle();
    }
    Q_INVOKABLE void clearHistory() { dictations.clear(); }
    Q_INVOKABLE int historyCount() const { return static_cast<int>(dictations.entries().size()); }
    // Runs what the windows left on the main queue, such as a retry.
    Q_INVOKABLE void settle() { harness.queue.runUntilIdle(); }

    // Members are built in declaration order, and the models below depend on that. The comma
    // expression in the next initializer runs create() before it dereferences harness.controller,
    // and the menu later dereferences the harness's session and backend too. Moving a bridge above
    // it would read pointers before create() has run.
    ControllerHarness harness;
    // Made before the models below, which follow it.
    AppController& controller = (harness.create(), *harness.controller);
    Uuid user = Uuid::random();
    RecordingAuth service;
    AuthManager auth{service};
    FakeSystem system;
    // The same fake fills both constructor arguments, so one object answers for everything the
    // permission model asks.
    PermissionStatus permissions{system, system};
    FakeUpdater updater;
    QtAppearance appearance{Appearance::light};

    HUDViewModel hudModel{harness.queue};
    HUDBridge hud{nullptr};
    Subscription following;
    MenuPanelBridge menu{
        *harness.controller,
        {auth, permissions, *harness.session, *harness.backend, updater, appearance},
        "Control+Alt",
        "0.1.0",
        "1",
        {[] {}, [] {}, [] {}, [](const std::string&) {}}};
    OnboardingBridge onboarding{
        controller,
        auth,
        permissions,
        appearance,
        OnboardingWording::forDesktop(PlatformWords::linuxDesktop(), "Control+Alt"),
        {[] {}, [](const std::string&) {},
         [this](const std::string& text) { copied = QString::fromStdString(text); },
         [this] { return keysSnippet; }}};
    std::string keysSnippet;
    // What the windows put on the clipboard last.
    Q_PROPERTY(QString copied MEMBER copied)
    QString copied;

    QTemporaryDir folder;
    FakeAccount account;
    AccountTable table;
    MemoryPreferences preferences;
    CommandStore store{harness.queue, account, table, preferences};
    MemoryVocabularyTable vocabularyTable;
    VocabularyStore vocabularyStore{harness.queue, account, vocabularyTable, preferences};
    FakeExport exporter;
    DictationHistory dictations{
        harness.queue, harness.wallClock, preferences,
        std::make_unique<HistoryStore>(std::filesystem::path(folder.path().toStdString()) /
                                       "history")};
    // What the history window pasted last, and the entries it retried.
    Q_PROPERTY(QString pasted MEMBER pasted)
    QString pasted;
    Q_PROPERTY(int retries MEMBER retries)
    int retries = 0;
    // What the settings last chose for spoken punctuation.
    Q_PROPERTY(bool spokenPunctuation MEMBER spokenPunctuation)
    bool spokenPunctuation = false;
    HistoryBridge history{
        harness.queue, dictations,
        HistoryBridge::Shell{
            [this](const std::string& text) { copied = QString::fromStdString(text); },
            [this](const std::string& text) { pasted = QString::fromStdString(text); },
            [this](std::int64_t) -> Task<Expected<HistoryEntry>> {
                ++retries;
                co_return fail("History", 1, "The server could not be reached.");
            },
            [] {}}};
    SettingsBridge settings{
        harness.queue,
        store,
        account,
        exporter,
        AutostartEntry(folder.path().toStdString(), "/usr/bin/talvo"),
        SettingsBridge::General{.history = &dictations, .chooseSpokenPunctuation = [this](bool on) {
                                    spokenPunctuation = on;
                                }}};

    // Where an export would go: nowhere, as the user cancels the dialog.
    class NoDestination final : public ExportDestination {
      public:
        Task<std::optional<std::string>> choosePath(std::string, std::string) override {
            co_return std::nullopt;
        }
        Expected<Done> write(const std::string&, const std::string&) override { return Done{}; }
        void reveal(const std::string&) override {}
    };
    NoDestination nowhere;
    // What the open dialog's file holds.
    Q_PROPERTY(QString vocabularyFile MEMBER vocabularyFile)
    QString vocabularyFile;
    Q_INVOKABLE int vocabularyCount() const {
        return static_cast<int>(vocabularyTable.rows.size());
    }
    VocabularyBridge vocabulary{
        harness.queue, account, vocabularyStore,
        VocabularyBridge::Files{nowhere,
                                [](std::string) -> Task<std::optional<std::string>> {
                                    co_return std::optional<std::string>("picked.txt");
                                },
                                [this](const std::string&, std::size_t) -> Expected<std::string> {
                                    return vocabularyFile.toStdString();
                                }}};
};

class Setup : public QObject {
    Q_OBJECT

  public Q_SLOTS:
    void applicationAvailable() {
        fixture_ = std::make_unique<Fixture>();
        qmlRegisterSingletonInstance("TalvoTest", 1, 0, "World", fixture_.get());
    }
    void qmlEngineAvailable(QQmlEngine* engine) {
        findTalvoModule(*engine);
        serve(*engine, fixture_->appearance);
        serve(*engine, fixture_->hud);
        serve(*engine, fixture_->menu);
        serve(*engine, fixture_->onboarding);
        serve(*engine, fixture_->settings);
        serve(*engine, fixture_->vocabulary);
        serve(*engine, fixture_->history);
    }
    void cleanupTestCase() { fixture_.reset(); }

  private:
    std::unique_ptr<Fixture> fixture_;
};

}  // namespace talvo::testing

// The generated moc code is included below because the Q_OBJECT classes are defined in this source
// file and not in a header.
QUICK_TEST_MAIN_WITH_SETUP(talvo_windows, talvo::testing::Setup)

#include "WindowsTest.moc"
