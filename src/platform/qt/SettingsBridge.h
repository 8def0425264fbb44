#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/DictationHistory.h"
#include "audio/MicrophoneMeter.h"
#include "input/FnSubstitute.h"
#include "platform/linux/Autostart.h"
#include "platform/qt/QmlModule.h"
#include "platform/qt/RowsModel.h"
#include "runtime/Observable.h"
#include "runtime/WeakOwner.h"
#include "ui/AccountSettingsModel.h"
#include "ui/Appearance.h"
#include "ui/HistoryModel.h"
#include "ui/MicrophoneChoice.h"
#include "ui/ShortcutsModel.h"
#include "ui/SoundCues.h"

namespace talvo {

// The desktop's save dialog, the file's atomic write and the file manager. Main thread only.
class QtExportDestination final : public ExportDestination {
  public:
    Task<std::optional<std::string>> choosePath(std::string fileName, std::string title) override;
    Expected<Done> write(const std::string& path, const std::string& bytes) override;
    void reveal(const std::string& path) override;
};

// The Shortcuts tab above and around its rows.
struct ShortcutsView {
    Q_GADGET
    QML_VALUE_TYPE(shortcutsView)
    Q_PROPERTY(QString countText MEMBER countText)
    Q_PROPERTY(bool empty MEMBER empty)
    Q_PROPERTY(int promptLines MEMBER promptLines)

  public:
    QString countText;
    bool empty = true;
    int promptLines = 0;
};

// The editor sheet: shown while `open`.
struct ShortcutEditorView {
    Q_GADGET
    QML_VALUE_TYPE(shortcutEditor)
    Q_PROPERTY(bool open MEMBER open)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString letter MEMBER letter)
    Q_PROPERTY(QString prompt MEMBER prompt)
    Q_PROPERTY(bool canSave MEMBER canSave)
    Q_PROPERTY(QString letterNotice MEMBER letterNotice)

  public:
    bool open = false;
    QString title;
    QString name;
    QString letter;
    QString prompt;
    bool canSave = false;
    QString letterNotice;
};

// The Account tab.
struct AccountTabView {
    Q_GADGET
    QML_VALUE_TYPE(accountTab)
    Q_PROPERTY(bool signedIn MEMBER signedIn)
    Q_PROPERTY(QString identity MEMBER identity)
    Q_PROPERTY(bool exporting MEMBER exporting)
    Q_PROPERTY(QString exportError MEMBER exportError)
    Q_PROPERTY(QString exportSaved MEMBER exportSaved)
    Q_PROPERTY(QString version MEMBER version)

  public:
    bool signedIn = false;
    QString identity;
    bool exporting = false;
    QString exportError;
    QString exportSaved;
    QString version;
};

// The General tab: each choice offered, and where the chosen one stands.
struct GeneralTabView {
    Q_GADGET
    QML_VALUE_TYPE(generalTab)
    Q_PROPERTY(bool startAtLogin MEMBER startAtLogin)
    Q_PROPERTY(QString startAtLoginError MEMBER startAtLoginError)
    Q_PROPERTY(bool spokenPunctuation MEMBER spokenPunctuation)
    Q_PROPERTY(QString chord MEMBER chord)
    Q_PROPERTY(QStringList substitutes MEMBER substitutes)
    Q_PROPERTY(int substitute MEMBER substitute)
    Q_PROPERTY(QStringList appearances MEMBER appearances)
    Q_PROPERTY(int appearance MEMBER appearance)
    Q_PROPERTY(QString refused MEMBER refused)
    Q_PROPERTY(QString logFile MEMBER logFile)
    Q_PROPERTY(bool keysShown MEMBER keysShown)
    Q_PROPERTY(QString keysTitle MEMBER keysTitle)
    Q_PROPERTY(QString keysNote MEMBER keysNote)
    Q_PROPERTY(QString keysSnippet MEMBER keysSnippet)
    Q_PROPERTY(bool keysInPlace MEMBER keysInPlace)
    Q_PROPERTY(QStringList microphones MEMBER microphones)
    Q_PROPERTY(int microphone MEMBER microphone)
    Q_PROPERTY(bool soundCues MEMBER soundCues)
    Q_PROPERTY(int cueVolume MEMBER cueVolume)
    Q_PROPERTY(bool pauseMedia MEMBER pauseMedia)
    Q_PROPERTY(QStringList retentions MEMBER retentions)
    Q_PROPERTY(int retention MEMBER retention)
    Q_PROPERTY(bool historyEmpty MEMBER historyEmpty)
    Q_PROPERTY(QString historyExportError MEMBER historyExportError)
    Q_PROPERTY(QString historyExportSaved MEMBER historyExportSaved)
    // A shorter retention waits on the user's answer to this question.
    Q_PROPERTY(bool retentionAsking MEMBER retentionAsking)
    Q_PROPERTY(QString retentionQuestionTitle MEMBER retentionQuestionTitle)
    Q_PROPERTY(QString retentionQuestionText MEMBER retentionQuestionText)
    Q_PROPERTY(QString retentionQuestionConfirm MEMBER retentionQuestionConfirm)

  public:
    bool startAtLogin = false;
    QString startAtLoginError;
    bool spokenPunctuation = false;
    QString chord;
    QStringList substitutes;
    int substitute = 0;
    QStringList appearances;
    int appearance = 0;
    QString refused;
    QString logFile;
    bool keysShown = false;
    QString keysTitle;
    QString keysNote;
    QString keysSnippet;
    bool keysInPlace = false;
    QStringList microphones;
    int microphone = 0;
    bool soundCues = true;
    // Percent.
    int cueVolume = 0;
    bool pauseMedia = false;
    QStringList retentions;
    int retention = 0;
    bool historyEmpty = true;
    QString historyExportError;
    QString historyExportSaved;
    bool retentionAsking = false;
    QString retentionQuestionTitle;
    QString retentionQuestionText;
    QString retentionQuestionConfirm;
};

// The settings window's fixed texts and size.
struct SettingsTexts {
    Q_GADGET
    QML_VALUE_TYPE(settingsTexts)
    Q_PROPERTY(QString shortcutsTab MEMBER shortcutsTab)
    Q_PROPERTY(QString accountTab MEMBER accountTab)
    Q_PROPERTY(QString generalTab MEMBER generalTab)
    Q_PROPERTY(QString appearanceLabel MEMBER appearanceLabel)
    Q_PROPERTY(QString heading MEMBER heading)
    Q_PROPERTY(QString explanation MEMBER explanation)
    Q_PROPERTY(QString add MEMBER add)
    Q_PROPERTY(QString emptyTitle MEMBER emptyTitle)
    Q_PROPERTY(QString emptyHint MEMBER emptyHint)
    Q_PROPERTY(QString nameLabel MEMBER nameLabel)
    Q_PROPERTY(QString namePlaceholder MEMBER namePlaceholder)
    Q_PROPERTY(QString letterLabel MEMBER letterLabel)
    Q_PROPERTY(QString letterPlaceholder MEMBER letterPlaceholder)
    Q_PROPERTY(QString promptLabel MEMBER promptLabel)
    Q_PROPERTY(QString cancel MEMBER cancel)
    Q_PROPERTY(QString save MEMBER save)
    Q_PROPERTY(QString notSignedIn MEMBER notSignedIn)
    Q_PROPERTY(QString notSignedInHint MEMBER notSignedInHint)
    Q_PROPERTY(QString signedInCaption MEMBER signedInCaption)
    Q_PROPERTY(QString exportDescription MEMBER exportDescription)
    Q_PROPERTY(QString exportButton MEMBER exportButton)
    Q_PROPERTY(QString exporting MEMBER exporting)
    Q_PROPERTY(QString signOutDescription MEMBER signOutDescription)
    Q_PROPERTY(QString signOutButton MEMBER signOutButton)
    Q_PROPERTY(QString versionLabel MEMBER versionLabel)
    Q_PROPERTY(QString startAtLogin MEMBER startAtLogin)
    Q_PROPERTY(QString chordLabel MEMBER chordLabel)
    Q_PROPERTY(QString chordHint MEMBER chordHint)
    Q_PROPERTY(QString logLabel MEMBER logLabel)
    Q_PROPERTY(QString microphoneLabel MEMBER microphoneLabel)
    Q_PROPERTY(QString microphoneHint MEMBER microphoneHint)
    Q_PROPERTY(QString soundCues MEMBER soundCues)
    Q_PROPERTY(QString cueVolumeLabel MEMBER cueVolumeLabel)
    Q_PROPERTY(QString pauseMedia MEMBER pauseMedia)
    Q_PROPERTY(QString pauseMediaHint MEMBER pauseMediaHint)
    Q_PROPERTY(QString substituteLabel MEMBER substituteLabel)
    Q_PROPERTY(QString substituteHint MEMBER substituteHint)
    Q_PROPERTY(QString copy MEMBER copy)
    Q_PROPERTY(QString historyLabel MEMBER historyLabel)
    Q_PROPERTY(QString historyKeepLabel MEMBER historyKeepLabel)
    Q_PROPERTY(QString historyHint MEMBER historyHint)
    Q_PROPERTY(QString spokenPunctuation MEMBER spokenPunctuation)
    Q_PROPERTY(QString spokenPunctuationHint MEMBER spokenPunctuationHint)
    Q_PROPERTY(QString clearHistory MEMBER clearHistory)
    Q_PROPERTY(QString clearHistoryTitle MEMBER clearHistoryTitle)
    Q_PROPERTY(QString clearHistoryText MEMBER clearHistoryText)
    Q_PROPERTY(QString clearHistoryConfirm MEMBER clearHistoryConfirm)
    Q_PROPERTY(QString exportHistory MEMBER exportHistory)
    Q_PROPERTY(double width MEMBER width)
    Q_PROPERTY(double height MEMBER height)

  public:
    QString shortcutsTab;
    QString accountTab;
    QString generalTab;
    QString appearanceLabel;
    QString heading;
    QString explanation;
    QString add;
    QString emptyTitle;
    QString emptyHint;
    QString nameLabel;
    QString namePlaceholder;
    QString letterLabel;
    QString letterPlaceholder;
    QString promptLabel;
    QString cancel;
    QString save;
    QString notSignedIn;
    QString notSignedInHint;
    QString signedInCaption;
    QString exportDescription;
    QString exportButton;
    QString exporting;
    QString signOutDescription;
    QString signOutButton;
    QString versionLabel;
    QString startAtLogin;
    QString chordLabel;
    QString chordHint;
    QString logLabel;
    QString microphoneLabel;
    QString microphoneHint;
    QString soundCues;
    QString cueVolumeLabel;
    QString pauseMedia;
    QString pauseMediaHint;
    QString substituteLabel;
    QString substituteHint;
    QString copy;
    QString historyLabel;
    QString historyKeepLabel;
    QString historyHint;
    QString spokenPunctuation;
    QString spokenPunctuationHint;
    QString clearHistory;
    QString clearHistoryTitle;
    QString clearHistoryText;
    QString clearHistoryConfirm;
    QString exportHistory;
    double width = 0;
    double height = 0;
};

// The settings window's three tabs as QML sees them: Shortcuts and Account from the core's
// models, and General (start at login, the chord in use, the log file). Nothing here decides
// what is shown. Main thread only.
class SettingsBridge : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(SettingsModel)
    QML_SINGLETON
    Q_PROPERTY(talvo::ShortcutsView shortcuts READ shortcuts NOTIFY changed)
    // One row per shortcut; a row's roles are in `kShortcutRoles`.
    Q_PROPERTY(talvo::RowsModel* shortcutRows READ shortcutRows CONSTANT)
    Q_PROPERTY(talvo::ShortcutEditorView editor READ editor NOTIFY changed)
    Q_PROPERTY(talvo::AccountTabView account READ account NOTIFY changed)
    Q_PROPERTY(talvo::GeneralTabView general READ general NOTIFY changed)
    Q_PROPERTY(talvo::SettingsTexts texts READ texts NOTIFY changed)
    // The chosen microphone's level, 0…1, while the General tab is shown.
    Q_PROPERTY(double microphoneLevel READ microphoneLevel NOTIFY levelChanged)

  public:
    // The instance the application gave the engine (see `serve`).
    static SettingsBridge* create(QQmlEngine* engine, QJSEngine*) {
        return served<SettingsBridge>(engine);
    }

    struct General {
        FnSubstitute substitute = FnSubstitute::none;
        std::string logFile;
        std::optional<std::string> version;
        std::optional<std::string> build;
        // Takes a new key for Fn: stored and applied by the application.
        std::function<void(FnSubstitute)> chooseSubstitute;
        // The key combinations another application holds, as "Ctrl+Alt+Q".
        std::function<std::vector<std::string>()> refusedGrabs;
        Appearance appearance = Appearance::system;
        // Takes a new appearance: stored and applied by the application.
        std::function<void(Appearance)> chooseAppearance;
        // How this desktop's texts name its places and the computer.
        PlatformWords words{};
        // Where the user sets the keys up: what to copy for them as it stands now, whether Talvo
        // has heard them, and the clipboard the copy goes to.
        std::function<std::string()> keysSnippet{};
        std::function<bool()> keysInPlace{};
        std::function<void(const std::string&)> copy{};
        // The history whose retention the tab sets, clears and exports; none offers none.
        DictationHistory* history = nullptr;
        // Whether spoken punctuation is on, and what takes the user's new choice.
        bool spokenPunctuation = false;
        std::function<void(bool)> chooseSpokenPunctuation{};
        // The microphone chosen, with the engines its meter listens through; the cues and the
        // pause of media. Each may be none, and offers nothing then.
        std::shared_ptr<MicrophoneChoice> microphones{};
        AudioEngineFactory* audio = nullptr;
        std::shared_ptr<SoundCues> cues{};
        std::shared_ptr<MediaPause> media{};
    };

    SettingsBridge(MainQueue& queue, CommandStore& store, Account& auth, DataExport& exporter,
                   AutostartEntry autostart, General general);
    ~SettingsBridge() override;

    ShortcutsView shortcuts() const;
    RowsModel* shortcutRows() { return &shortcutRows_; }
    ShortcutEditorView editor() const;
    AccountTabView account() const;
    GeneralTabView general() const;
    SettingsTexts texts() const;
    double microphoneLevel() const;

    // The Shortcuts tab came on screen or left it.
    Q_INVOKABLE void shortcutsShown(bool shown);
    Q_INVOKABLE void addShortcut();
    Q_INVOKABLE void editShortcut(const QString& id);
    Q_INVOKABLE void removeShortcut(const QString& id);
    Q_INVOKABLE void setName(const QString& name);
    Q_INVOKABLE void setPrompt(const QString& prompt);
    // Returns what the letter field must show now.
    Q_INVOKABLE QString setLetter(const QString& letter);
    Q_INVOKABLE void cancelEditor();
    Q_INVOKABLE void saveEditor();
    Q_INVOKABLE void exportData();
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void setStartAtLogin(bool enabled);
    // The index of the chosen key for Fn among the choices offered.
    Q_INVOKABLE void setSubstitute(int index);
    // The index of the chosen appearance among the choices offered.
    Q_INVOKABLE void setAppearance(int index);
    Q_INVOKABLE void setSpokenPunctuation(bool on);
    // The index of the chosen microphone among those offered.
    Q_INVOKABLE void setMicrophone(int index);
    // The General tab came on screen or left it: its meter listens only while it is shown.
    Q_INVOKABLE void generalShown(bool shown);
    Q_INVOKABLE void setSoundCues(bool on);
    // Percent; the start cue plays at the new volume.
    Q_INVOKABLE void setCueVolume(int percent);
    Q_INVOKABLE void setPauseMedia(bool on);
    // The objectName of what takes the keyboard when tab `tab` is shown from the keyboard.
    Q_INVOKABLE QString firstControl(int tab) const;
    Q_INVOKABLE void copyKeysSnippet();
    // The index of the chosen retention among the choices offered: applied at once, unless it
    // would delete dictations, which the user is asked about first.
    Q_INVOKABLE void setRetention(int index);
    Q_INVOKABLE void confirmRetention();
    Q_INVOKABLE void cancelRetention();
    Q_INVOKABLE void clearHistory();
    Q_INVOKABLE void exportHistory();
    // The keys' set-up changed: heard, or new letters to bind.
    void keysChanged() { Q_EMIT changed(); }

  Q_SIGNALS:
    void changed();
    void levelChanged();

  private:
    void showRows();

    MainQueue& queue_;
    QtExportDestination destination_;
    ShortcutsModel shortcuts_;
    AccountSettingsModel account_;
    AutostartEntry autostart_;
    General general_;
    std::optional<std::string> autostartError_;
    std::optional<std::string> historyExportError_;
    std::optional<std::string> historyExportSaved_;
    // The retention the user chose, and what it asks before it applies.
    std::optional<HistoryRetention> pendingRetention_;
    std::optional<RetentionQuestion> retentionQuestion_;
    Subscription historyChanged_;
    Subscription microphonesChanged_;
    Subscription levelShown_;
    std::unique_ptr<MicrophoneMeter> meter_;
    WeakOwner owner_;
    RowsModel shortcutRows_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace talvo
