#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <string>
#include <vector>

#include "platform/qt/QmlModule.h"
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

// The onboarding window's fixed texts.
struct OnboardingTexts {
    Q_GADGET
    QML_VALUE_TYPE(onboardingTexts)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString subtitle MEMBER subtitle)
    Q_PROPERTY(QString emailPlaceholder MEMBER emailPlaceholder)
    Q_PROPERTY(QString passwordPlaceholder MEMBER passwordPlaceholder)
    Q_PROPERTY(QString emailName MEMBER emailName)
    Q_PROPERTY(QString passwordName MEMBER passwordName)
    Q_PROPERTY(QString doneName MEMBER doneName)
    Q_PROPERTY(QString doneGlyph MEMBER doneGlyph)
    Q_PROPERTY(QString orText MEMBER orText)
    Q_PROPERTY(QString agreement MEMBER agreement)
    Q_PROPERTY(QString terms MEMBER terms)
    Q_PROPERTY(QString andText MEMBER andText)
    Q_PROPERTY(QString privacy MEMBER privacy)
    Q_PROPERTY(QString termsURL MEMBER termsURL)
    Q_PROPERTY(QString privacyURL MEMBER privacyURL)

  public:
    QString title;
    QString subtitle;
    QString emailPlaceholder;
    QString passwordPlaceholder;
    QString emailName;
    QString passwordName;
    QString doneName;
    QString doneGlyph;
    QString orText;
    QString agreement;
    QString terms;
    QString andText;
    QString privacy;
    QString termsURL;
    QString privacyURL;
};

// The onboarding window's model as QML sees it: the cards to lay out, the form's fields and the
// fixed texts. It follows the account and the grants and carries out what a button asks for;
// nothing here decides what is shown. Main thread only.
class OnboardingBridge : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(OnboardingModel)
    QML_SINGLETON
    // One row per card; a card's roles are in `kCardRoles`.
    Q_PROPERTY(talvo::RowsModel* cards READ cards CONSTANT)
    Q_PROPERTY(bool complete READ complete NOTIFY changed)
    Q_PROPERTY(QString email READ email NOTIFY changed)
    Q_PROPERTY(QString password READ password NOTIFY changed)
    Q_PROPERTY(talvo::OnboardingTexts texts READ texts CONSTANT)

  public:
    // The instance the application gave the engine (see `serve`).
    static OnboardingBridge* create(QQmlEngine* engine, QJSEngine*) {
        return served<OnboardingBridge>(engine);
    }

    struct Shell {
        std::function<void()> close;
        std::function<void(const std::string& url)> openURL;
        // Puts text on the clipboard.
        std::function<void(const std::string& text)> copy{};
        // What the user copies to set the keys up on this desktop, as it stands now.
        std::function<std::string()> keysSnippet{};
    };

    OnboardingBridge(AppController& controller, AuthManager& auth, PermissionStatus& permissions,
                     QtAppearance& appearance, OnboardingWording wording, Shell shell);
    ~OnboardingBridge() override;

    RowsModel* cards() { return &cards_; }
    bool complete() const { return content_.complete; }
    QString email() const { return QString::fromStdString(fields_.email); }
    QString password() const { return QString::fromStdString(fields_.password); }
    OnboardingTexts texts() const;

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
    // What the view was last told of, besides the cards.
    bool shownComplete_ = false;
    std::pair<std::string, std::string> shownFields_;
    RowsModel cards_;
    // The actions of the buttons shown, by the number QML presses them with.
    std::vector<OnboardingAction> actions_;
    std::vector<Subscription> subscriptions_;
    WeakOwner owner_;
};

}  // namespace talvo
