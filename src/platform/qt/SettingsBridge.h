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

#include "input/FnSubstitute.h"
#include "platform/linux/Autostart.h"
#include "platform/qt/RowsModel.h"
#include "runtime/Observable.h"
#include "ui/AccountSettingsModel.h"
#include "ui/Appearance.h"
#include "ui/ShortcutsModel.h"

namespace talvo {

// The desktop's save dialog, the file's atomic write and the file manager. Main thread only.
class QtExportDestination final : public ExportDestination {
  public:
    Task<std::optional<std::string>> choosePath(std::string fileName, std::string title) override;
    Expected<Done> write(const std::string& path, const std::string& bytes) override;
    void reveal(const std::string& path) override;
};

// The settings window's three tabs as QML sees them: Shortcuts and Account from the core's
// models, and General (start at login, the chord in use, the log file). Nothing here decides
// what is shown. Main thread only.
class SettingsBridge : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application makes the settings window's model")
    Q_PROPERTY(QVariantMap shortcuts READ shortcuts NOTIFY changed)
    // One row per shortcut; a row's roles are in `kShortcutRoles`.
    Q_PROPERTY(RowsModel* shortcutRows READ shortcutRows CONSTANT)
    Q_PROPERTY(QVariantMap editor READ editor NOTIFY changed)
    Q_PROPERTY(QVariantMap account READ account NOTIFY changed)
    Q_PROPERTY(QVariantMap general READ general NOTIFY changed)
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)

  public:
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
    };

    SettingsBridge(MainQueue& queue, CommandStore& store, Account& auth, DataExport& exporter,
                   AutostartEntry autostart, General general);
    ~SettingsBridge() override;

    QVariantMap shortcuts() const;
    RowsModel* shortcutRows() { return &shortcutRows_; }
    QVariantMap editor() const;
    QVariantMap account() const;
    QVariantMap general() const;
    QVariantMap texts() const;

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
    // The objectName of what takes the keyboard when tab `tab` is shown from the keyboard.
    Q_INVOKABLE QString firstControl(int tab) const;

  Q_SIGNALS:
    void changed();

  private:
    void showRows();

    QtExportDestination destination_;
    ShortcutsModel shortcuts_;
    AccountSettingsModel account_;
    AutostartEntry autostart_;
    General general_;
    std::optional<std::string> autostartError_;
    RowsModel shortcutRows_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace talvo
