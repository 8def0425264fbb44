#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/DictationHistory.h"
#include "platform/qt/QmlModule.h"
#include "platform/qt/RowsModel.h"
#include "runtime/Observable.h"
#include "ui/MenuPanelModel.h"
#include "ui/SignInPanelModel.h"

namespace talvo {

class AppController;
class AuthManager;
class PermissionStatus;
class QtAppearance;
class RecordingSession;
class TranscriptionProvider;
class Updater;

// The panel's fixed texts and measures.
struct MenuPanelTexts {
    Q_GADGET
    QML_VALUE_TYPE(menuPanelTexts)
    Q_PROPERTY(QString signInTitle MEMBER signInTitle)
    Q_PROPERTY(QString google MEMBER google)
    Q_PROPERTY(QString cancel MEMBER cancel)
    Q_PROPERTY(QString orText MEMBER orText)
    Q_PROPERTY(QString emailPlaceholder MEMBER emailPlaceholder)
    Q_PROPERTY(QString passwordPlaceholder MEMBER passwordPlaceholder)
    Q_PROPERTY(QString emailName MEMBER emailName)
    Q_PROPERTY(QString passwordName MEMBER passwordName)
    Q_PROPERTY(QString signUp MEMBER signUp)
    Q_PROPERTY(QString signIn MEMBER signIn)
    Q_PROPERTY(QString agreement MEMBER agreement)
    Q_PROPERTY(QString terms MEMBER terms)
    Q_PROPERTY(QString andText MEMBER andText)
    Q_PROPERTY(QString privacy MEMBER privacy)
    Q_PROPERTY(QString loading MEMBER loading)
    Q_PROPERTY(double width MEMBER width)
    Q_PROPERTY(double padding MEMBER padding)

  public:
    QString signInTitle;
    QString google;
    QString cancel;
    QString orText;
    QString emailPlaceholder;
    QString passwordPlaceholder;
    QString emailName;
    QString passwordName;
    QString signUp;
    QString signIn;
    QString agreement;
    QString terms;
    QString andText;
    QString privacy;
    QString loading;
    double width = 0;
    double padding = 0;
};

// The sign-in form's state: its fields, buttons, links and the line about the account.
struct SignInFormView {
    Q_GADGET
    QML_VALUE_TYPE(signInForm)
    Q_PROPERTY(bool canSubmit MEMBER canSubmit)
    Q_PROPERTY(bool googleEnabled MEMBER googleEnabled)
    Q_PROPERTY(bool canCancelWebSignIn MEMBER canCancelWebSignIn)
    Q_PROPERTY(QString email MEMBER email)
    Q_PROPERTY(QString password MEMBER password)
    Q_PROPERTY(QString termsURL MEMBER termsURL)
    Q_PROPERTY(QString privacyURL MEMBER privacyURL)
    Q_PROPERTY(QString error MEMBER error)
    Q_PROPERTY(QString confirmation MEMBER confirmation)
    Q_PROPERTY(bool statusShown MEMBER statusShown)
    Q_PROPERTY(QString statusText MEMBER statusText)
    Q_PROPERTY(QColor statusColor MEMBER statusColor)

  public:
    bool canSubmit = false;
    bool googleEnabled = false;
    bool canCancelWebSignIn = false;
    QString email;
    QString password;
    QString termsURL;
    QString privacyURL;
    QString error;
    QString confirmation;
    bool statusShown = false;
    QString statusText;
    QColor statusColor;
};

// The menu panel's and its sign-in panel's models as QML sees them: the rows to lay out, the
// form's state and the fixed texts. It follows every value the panel is drawn from and carries
// out what a row's button or the form asks for; nothing here decides what is shown. Main thread
// only.
class MenuPanelBridge : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(PanelModel)
    QML_SINGLETON
    Q_PROPERTY(QString layout READ layout NOTIFY changed)
    // One row per row of the panel; a row's roles are in `kRowRoles`.
    Q_PROPERTY(talvo::RowsModel* rows READ rows CONSTANT)
    Q_PROPERTY(talvo::SignInFormView signIn READ signIn NOTIFY changed)
    Q_PROPERTY(talvo::MenuPanelTexts texts READ texts CONSTANT)

  public:
    // The instance the application gave the engine (see `serve`).
    static MenuPanelBridge* create(QQmlEngine* engine, QJSEngine*) {
        return served<MenuPanelBridge>(engine);
    }

    // What the panel's actions reach beyond the account and the grants.
    struct Shell {
        std::function<void()> showOnboarding;
        std::function<void()> showSettings;
        std::function<void()> quit;
        std::function<void(const std::string& url)> openURL;
        std::function<void()> showHistory{};
        // Puts text on the clipboard.
        std::function<void(const std::string& text)> copy{};
        std::function<void()> pasteLastDictation{};
    };

    // What the panel shows besides the controller's own state, and the updater it asks.
    struct Parts {
        AuthManager& auth;
        PermissionStatus& permissions;
        RecordingSession& session;
        TranscriptionProvider& transcription;
        Updater& updater;
        QtAppearance& appearance;
        PlatformWords words{};
        // Whose last dictations the panel shows; none shows none.
        DictationHistory* history = nullptr;
    };

    MenuPanelBridge(AppController& controller, Parts parts, std::string chordText,
                    std::optional<std::string> version, std::optional<std::string> build,
                    Shell shell);
    ~MenuPanelBridge() override;

    QString layout() const;
    RowsModel* rows() { return &rows_; }
    SignInFormView signIn() const;
    MenuPanelTexts texts() const;

    // The button of row `index` was pressed.
    Q_INVOKABLE void activate(int index);
    // A row's keyboard shortcut ("Ctrl+Q") was pressed.
    Q_INVOKABLE void activateShortcut(const QString& shortcut);
    Q_INVOKABLE void setEmail(const QString& email);
    Q_INVOKABLE void setPassword(const QString& password);
    // "signUp" or "signIn".
    Q_INVOKABLE void submit(const QString& button);
    Q_INVOKABLE void continueWithGoogle();
    Q_INVOKABLE void cancelWebSignIn();
    Q_INVOKABLE void openLink(const QString& url);

    // The panel opened: the grants are read again and a missing hotkey listener tried again.
    void panelOpened();
    // The user chose another chord.
    void setChordText(std::string chordText);

    const MenuPanelContent& content() const { return content_; }

  Q_SIGNALS:
    void changed();

  private:
    void refresh();
    void readHistory();
    void perform(const MenuRow& row);
    void run(const SignInAction& action);

    AppController& controller_;
    RecordingSession& session_;
    TranscriptionProvider& transcription_;
    Updater& updater_;
    AuthManager& auth_;
    PermissionStatus& permissions_;
    QtAppearance& appearance_;
    PlatformWords words_;
    DictationHistory* history_;
    std::string chordText_;
    std::optional<std::string> version_;
    std::optional<std::string> build_;
    Shell shell_;
    SignInPanelModel signIn_;
    MenuPanelContent content_;
    SignInPanelContent shownSignIn_;
    RowsModel rows_;
    bool drawn_ = false;
    std::vector<Subscription> subscriptions_;
    Subscription historyChanged_;
    std::vector<HistoryEntry> recent_;
    bool lastHasText_ = false;
};

}  // namespace talvo
