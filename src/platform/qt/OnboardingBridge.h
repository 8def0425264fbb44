#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <string>
#include <vector>

#include "platform/qt/RowsModel.h"
#include "runtime/Observable.h"
#include "runtime/WeakOwner.h"
#include "ui/OnboardingModel.h"

namespace talvo {

class AppController;
class AuthManager;
class PermissionStatus;
class QtAppearance;

// A card's button as QML sees it; a card without the button has one that is not shown.
struct OnboardingButtonView {
    Q_GADGET
    QML_VALUE_TYPE(onboardingButton)
    Q_PROPERTY(int id MEMBER id)
    Q_PROPERTY(QString label MEMBER label)
    Q_PROPERTY(bool enabled MEMBER enabled)
    Q_PROPERTY(bool shown MEMBER shown)

  public:
    // The number QML presses it with.
    int id = -1;
    QString label;
    bool enabled = false;
    bool shown = false;

    bool operator==(const OnboardingButtonView&) const = default;
};

// The onboarding window's model as QML sees it: the cards to lay out, the form's fields and the
// fixed texts. It follows the account and the grants and carries out what a button asks for;
// nothing here decides what is shown. Main thread only.
class OnboardingBridge : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application makes the onboarding window's model")
    // One row per card; a card's roles are in `kCardRoles`.
    Q_PROPERTY(RowsModel* cards READ cards CONSTANT)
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
                     QtAppearance& appearance, OnboardingWording wording, Shell shell);
    ~OnboardingBridge() override;

    RowsModel* cards() { return &cards_; }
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
    QVariant button(const OnboardingButton& button);
    QVariant button(const std::optional<OnboardingButton>& button);
    void perform(const OnboardingAction& action);

    AppController& controller_;
    AuthManager& auth_;
    PermissionStatus& permissions_;
    QtAppearance& appearance_;
    OnboardingWording wording_;
    Shell shell_;
    OnboardingFields fields_;
    OnboardingContent content_;
    RowsModel cards_;
    // The actions of the buttons shown, by the number QML presses them with.
    std::vector<OnboardingAction> actions_;
    std::vector<Subscription> subscriptions_;
    WeakOwner owner_;
};

}  // namespace talvo
