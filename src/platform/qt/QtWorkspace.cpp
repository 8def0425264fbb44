#include "platform/qt/QtWorkspace.h"

#include <QDesktopServices>
#include <QUrl>

#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("Workspace");

}  // namespace

void QtWorkspace::openURL(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty()) {
        kLog.error("not a URL, not opened: %{public}s", url);
        return;
    }
    if (!QDesktopServices::openUrl(parsed)) {
        kLog.error("the desktop could not open %{public}s", url);
    }
}

}  // namespace talvo
