/*
 * Hands URLs and settings pages to the desktop and logs what could not be opened. A settings page
 * is tried first as a program of the running desktop; failing that, its help page goes through
 * `openURL`.
 */
#include "platform/qt/QtWorkspace.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include "platform/linux/SettingsLaunchers.h"
#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("Workspace");

}  // namespace

bool QtWorkspace::openURL(const std::string& url) {
    // Strict parsing refuses malformed text instead of repairing it. The scheme test also refuses
    // a relative reference such as `docs/page`, which parses as valid.
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty()) {
        kLog.error("not a URL, not opened: %{public}s", url);
        return false;
    }
    if (!QDesktopServices::openUrl(parsed)) {
        kLog.error("the desktop could not open %{public}s", url);
        return false;
    }
    return true;
}

void QtWorkspace::openSettings(SettingsPage page) {
    const std::optional<LaunchCommand> command = desktopSettingsCommand(
        page, qEnvironmentVariable("XDG_CURRENT_DESKTOP").toStdString(),
        [](const std::string& program) {
            return !QStandardPaths::findExecutable(QString::fromStdString(program)).isEmpty();
        });
    if (command) {
        QStringList arguments;
        for (const std::string& argument : command->arguments) {
            arguments << QString::fromStdString(argument);
        }
        if (QProcess::startDetached(QString::fromStdString(command->program), arguments)) {
            kLog.info("opened the desktop's settings: %{public}s", command->program);
            return;
        }
        kLog.error("could not start %{public}s", command->program);
    }
    // Reached both without a command and after a failed start; the result is dropped because
    // `openURL` logs its own failures.
    openURL(settingsHelpURL(page));
}

}  // namespace talvo
