#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <string>
#include <vector>

#include "runtime/Observable.h"
#include "runtime/WeakOwner.h"
#include "ui/OnboardingModel.h"

namespace talvo {

class AppController;
class AuthManager;
class PermissionStatus;

// The onboarding window's model as QML sees it: the cards to lay out, the form's fields and the
// fixed texts. It follows the account and the grants and carries out what a button asks for;
// nothing here decides what is shown. Main thread only.
class OnboardingBridge final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
    Q_PROPERTY(bool complete READ complete NOTIFY changed)
    Q_PROPERTY(QString email READ email NOTIFY changed)
    Q_PROPERTY(QString password READ password NOTIFY changed)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

  public:
    struct Shell {
        std::function<void()> close;
        std::function<void(const std::string& url)> openURL;
    };

    OnboardingBridge(AppController& controller, AuthManager& auth, PermissionStatus& permissions,
                     OnboardingWording wording, Shell shell);
    ~OnboardingBridge() override;

    QVariantList cards() const { return cards_; }
    bool complete() const { return content_.complete; }
    QString email() const { return QString::fromStdString(fields_.email); }
    QString password() const { return QString::fromStdString(fields_.password); }
    QVariantMap texts() const;

    // The button numbered `id` in the cards was pressed.
    Q_INVOKABLE void press(int id);
    Q_INVOKABLE void setEmail(const QString& email);
    Q_INVOKABLE void setPassword(const QString& password);
    Q_INVOKABLE void openLink(const QString& url);
    // The user chose another chord.
    void setChordText(std::string_view chordText);

  Q_SIGNALS:
    void changed();

  private:
    void refresh();
    QVariantMap button(const OnboardingButton& button);
    void perform(const OnboardingAction& action);

    AppController& controller_;
    AuthManager& auth_;
    PermissionStatus& permissions_;
    OnboardingWording wording_;
    Shell shell_;
    OnboardingFields fields_;
    OnboardingContent content_;
    QVariantList cards_;
    // The actions of the buttons shown, by the number QML presses them with.
    std::vector<OnboardingAction> actions_;
    std::vector<Subscription> subscriptions_;
    WeakOwner owner_;
};

}  // namespace talvo
