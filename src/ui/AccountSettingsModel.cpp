/*
 * Keeps the Account tab's content in step with the account and runs one data export at a time. The
 * account's observers and the export's outcomes change private state and then call `refresh`,
 * which rebuilds the whole content and publishes it if it differs. The export is a coroutine that
 * fetches, asks for a path, writes and reveals. After each of the two long waits it checks that
 * the model is still alive and the task not cancelled before it touches the model again.
 */
#include "ui/AccountSettingsModel.h"

#include "runtime/PlatformWords.h"

namespace talvo {

// Session and transport errors show the description they carry, while an HTTP error is worded from
// its status: 503 gives "Export failed (HTTP 503). Try again in a moment."
std::string exportFailureMessage(const DataExportError& error) {
    switch (error.kind) {
        case DataExportError::Kind::session:
        case DataExportError::Kind::transport:
            break;
        case DataExportError::Kind::notHttp:
            return std::string(AccountSettingsModel::kNoResponse);
        case DataExportError::Kind::http:
            return "Export failed (HTTP " + std::to_string(error.status) +
                   "). Try again in a moment.";
    }
    return error.description;
}

AccountSettingsModel::AccountSettingsModel(MainQueue& queue, Account& auth, DataExport& exporter,
                                           ExportDestination& destination)
    : queue_(queue), auth_(auth), exporter_(exporter), destination_(destination) {
    statusObservation_ = auth_.status().observe([this](const AuthStatus&) { refresh(); });
    sessionObservation_ = auth_.session().observe([this](const std::optional<Session>& session) {
        // An export is the account's it began for: never handed to the next one.
        if (exporting_ && exportingFor_ && (!session || session->userId != *exportingFor_)) {
            // The cancelled coroutine returns without calling `finishExport`, so the state is
            // reset here; otherwise the tab would show progress forever and refuse a new export. A
            // new session value with the same user id leaves the export running.
            exportTask_.cancel();
            finishExport(std::nullopt, std::nullopt);
            return;
        }
        refresh();
    });
}

AccountSettingsModel::~AccountSettingsModel() {
    exportTask_.cancel();
}

// Either part may be missing on its own: "1.4" without a build gives "1.4 (?)".
std::string AccountSettingsModel::versionText(const std::optional<std::string>& shortVersion,
                                              const std::optional<std::string>& build) {
    return shortVersion.value_or("?") + " (" + build.value_or("?") + ")";
}

void AccountSettingsModel::exportData() {
    // A second run would replace `exportTask_`, and the first could then no longer be cancelled.
    if (exporting_) {
        return;
    }
    const std::optional<Session>& session = auth_.session().get();
    exporting_ = true;
    // The id is copied because the session behind the reference can change during the export.
    // Without a session it stays empty, and the session observer then leaves the export alone.
    exportingFor_ = session ? std::optional(session->userId) : std::nullopt;
    exportError_.reset();
    exportSavedPath_.reset();
    // State is set and published before the spawn, so whenever the coroutine first runs, its
    // `finishExport` comes after these lines and is not overwritten by them.
    refresh();
    exportTask_ = spawn(queue_, runExport(this, owner_.token()));
}

void AccountSettingsModel::signOut() {
    // Not the model's to cancel: a sign-out finishes even when the window closes meanwhile.
    spawn(queue_, auth_.signOut());
}

Task<> AccountSettingsModel::runExport(AccountSettingsModel* model,
                                       std::weak_ptr<const int> alive) {
    if (alive.expired()) {
        co_return;
    }
    Task<Expected<std::string, DataExportError>> fetching = model->exporter_.fetch();
    Expected<std::string, DataExportError> fetched = co_await fetching;
    // The token is tested first because a cancelled run may have outlived the model. Returning
    // without `finishExport` matters too: whoever cancelled has already reset the state, and a
    // late call could end a newer export.
    if (alive.expired() || co_await currentTaskCancelled()) {
        co_return;
    }
    if (!fetched) {
        model->finishExport(exportFailureMessage(fetched.error()), std::nullopt);
        co_return;
    }
    Task<std::optional<std::string>> choosing =
        model->destination_.choosePath(std::string(kExportFileName), std::string(kSaveDialogTitle));
    const std::optional<std::string> path = co_await choosing;
    if (alive.expired() || co_await currentTaskCancelled()) {
        co_return;
    }
    // A dialog closed without a choice is the user's answer, not a failure.
    if (!path || path->empty()) {
        model->finishExport(std::nullopt, std::nullopt);
        co_return;
    }
    const Expected<Done> written = model->destination_.write(*path, *fetched);
    if (!written) {
        model->finishExport(written.error().description, std::nullopt);
        co_return;
    }
    // Reached only after a successful write, so the file manager is never asked to select a file
    // that was not saved.
    model->destination_.reveal(*path);
    model->finishExport(std::nullopt, *path);
}

// Ends a run with an error, a saved path or neither; neither returns the tab to idle without a
// message.
void AccountSettingsModel::finishExport(std::optional<std::string> error,
                                        std::optional<std::string> savedPath) {
    exporting_ = false;
    exportError_ = std::move(error);
    exportSavedPath_ = std::move(savedPath);
    refresh();
}

void AccountSettingsModel::refresh() {
    AccountTabContent next;
    // A sign-in or sign-out in progress shows as not signed in until the status settles.
    next.signedIn = auth_.status().get().kind() == AuthStatus::Kind::signedIn;
    const std::optional<Session>& session = auth_.session().get();
    // An empty address names nobody, so it reads as no address at all.
    next.identity = session && session->email && !session->email->empty()
                        ? *session->email
                        : std::string(kSignedInFallback);
    next.exporting = exporting_;
    next.exportError = exportError_;
    if (exportSavedPath_) {
        next.exportSaved = "Saved to " + *exportSavedPath_;
    }
    // Observers redraw on every assignment, so an unchanged content is not assigned.
    if (next != content_.get()) {
        content_ = std::move(next);
    }
}

std::string AccountSettingsModel::notSignedInHint(const PlatformWords& words) {
    return "Click the Talvo icon in the " + words.iconPlace + " to sign in.";
}

std::string AccountSettingsModel::signOutDescription(const PlatformWords& words) {
    return "Sign out of Talvo on this " + words.computer + ".";
}

}  // namespace talvo
