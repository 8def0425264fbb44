#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// The menu panel's and its sign-in panel's models as QML sees them: the rows to lay out, the
// form's state and the fixed texts. It follows every value the panel is drawn from and carries
// out what a row's button or the form asks for; nothing here decides what is shown. Main thread
// only.
class MenuPanelBridge : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application makes the menu panel's model")
    Q_PROPERTY(QString layout READ layout NOTIFY changed)
    // One row per row of the panel; a row's roles are in `kRowRoles`.
    Q_PROPERTY(RowsModel* rows READ rows CONSTANT)
    Q_PROPERTY(QVariantMap signIn READ signIn NOTIFY changed)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

  public:
    // What the panel's actions reach beyond the account and the grants.
    struct Shell {
        std::function<void()> showOnboarding;
        std::function<void()> showSettings;
        std::function<void()> quit;
        std::function<void(const std::string& url)> openURL;
    };

    // What the panel shows besides the controller's own state, and the updater it asks.
    struct Parts {
        AuthManager& auth;
        PermissionStatus& permissions;
        RecordingSession& session;
        TranscriptionProvider& transcription;
        Updater& updater;
        QtAppearance& appearance;
    };

    MenuPanelBridge(AppController& controller, Parts parts, std::string chordText,
                    std::optional<std::string> version, std::optional<std::string> build,
                    Shell shell);
    ~MenuPanelBridge() override;

    QString layout() const;
    RowsModel* rows() { return &rows_; }
    QVariantMap signIn() const;
    QVariantMap texts() const;

    // The button of row `index` was pressed.
    Q_INVOKABLE void activate(int index);
    // A row's keyboard shortcut ("Ctrl+Q") was pressed.
    Q_INVOKABLE void activateShortcut(const QString& shortcut);
    Q_INVOKABLE void setEmail(const QString& email);
    Q_INVOKABLE void setPassword(const QString& password);
    // "signUp" or "signIn".
    Q_INVOKABLE void submit(const QString& button);
    Q_INVOKABLE void continueWithGoogle();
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
    void perform(MenuAction action, const std::string& url);
    void run(const SignInAction& action);

    AppController& controller_;
    RecordingSession& session_;
    TranscriptionProvider& transcription_;
    Updater& updater_;
    AuthManager& auth_;
    PermissionStatus& permissions_;
    QtAppearance& appearance_;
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
};

}  // namespace talvo
