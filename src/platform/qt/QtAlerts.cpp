#include "platform/qt/QtAlerts.h"

#include <QLabel>
#include <QMessageBox>

namespace talvo {

Task<> QtAlerts::runModal(Alert alert) {
    // Runs at once, while `alert` is alive in this frame.
    co_await suspendUntil<bool>([&alert](Continuation<bool> dismissed) {
        auto* box = new QMessageBox(
            alert.style == Alert::Style::warning ? QMessageBox::Warning : QMessageBox::Information,
            "Talvo", QString::fromStdString(alert.messageText), QMessageBox::Ok);
        // Texts may carry a server's words: never markup.
        box->setTextFormat(Qt::PlainText);
        box->setInformativeText(QString::fromStdString(alert.informativeText));
        if (auto* informative = box->findChild<QLabel*>("qt_msgbox_informativelabel")) {
            informative->setTextFormat(Qt::PlainText);
        }
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Shown without a nested loop, so the main queue keeps running while it is open.
        QObject::connect(box, &QMessageBox::finished, [dismissed] { dismissed.resume(true); });
        box->show();
        box->raise();
        box->activateWindow();
    });
}

}  // namespace talvo
