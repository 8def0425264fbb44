/*
 * Shows a file dialog from a coroutine, which stays suspended until the dialog's finished signal
 * resumes it with the chosen path or none.
 */
#include "platform/qt/FileDialog.h"

#include <QDir>
#include <QFileDialog>

namespace talvo {

Task<std::optional<std::string>> askForFile(std::string title, std::string start, bool saving) {
    // Runs at once, while the strings are alive in this frame.
    std::optional<std::string> chosen = co_await suspendUntil<std::optional<std::string>>(
        [&](Continuation<std::optional<std::string>> done) {
            auto* dialog = new QFileDialog(nullptr, QString::fromStdString(title),
                                           QDir::homePath() + "/" + QString::fromStdString(start));
            if (saving) {
                dialog->setAcceptMode(QFileDialog::AcceptSave);
            } else {
                dialog->setAcceptMode(QFileDialog::AcceptOpen);
                dialog->setFileMode(QFileDialog::ExistingFile);
            }
            // Nobody else owns the dialog, so it deletes itself on closing. The deletion is
            // deferred, which leaves it valid for the handler below.
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            QObject::connect(dialog, &QFileDialog::finished, [dialog, done](int result) {
                const QStringList files = dialog->selectedFiles();
                // The result is tested as well, because a cancelled dialog may still have a file
                // selected.
                if (result == QDialog::Accepted && !files.isEmpty()) {
                    done.resume(files.first().toStdString());
                } else {
                    done.resume(std::nullopt);
                }
            });
            dialog->open();
        });
    co_return chosen;
}

}  // namespace talvo
