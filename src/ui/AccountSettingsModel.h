#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account/Account.h"
#include "backend/DataExport.h"
#include "runtime/MainQueue.h"
#include "runtime/Observable.h"
#include "runtime/PlatformWords.h"
#include "runtime/Task.h"
#include "runtime/WeakOwner.h"

namespace talvo {

// Where a data export goes: the desktop's save dialog, the file and the file manager. Main thread
// only.
class ExportDestination {
  public:
    virtual ~ExportDestination() = default;
    // Runs the save dialog modally with `fileName` filled in; the chosen file-system path, or none
    // when the user does not confirm.
    virtual Task<std::optional<std::string>> choosePath(std::string fileName,
                                                        std::string title) = 0;
    // Writes `bytes` to `path` exactly as given, replacing any file there; fails with an error
    // whose description the user is shown.
    virtual Expected<Done> write(const std::string& path, const std::string& bytes) = 0;
    // Opens the file manager with the file selected.
    virtual void reveal(const std::string& path) = 0;
};

// What the Account tab shows besides its fixed texts.
struct AccountTabContent {
    // The signed-in block; otherwise only the "Not signed in" note.
    bool signedIn = false;
    // The identity row's headline: the user's e-mail, or "Signed in".
    std::string identity;
    // A progress indicator stands in for the "Download…" button.
    bool exporting = false;
    // Why the last export failed, in red.
    std::optional<std::string> exportError;
    // "Saved to <path>" of the last export, in green, with a check mark.
    std::optional<std::string> exportSaved;

    friend bool operator==(const AccountTabContent&, const AccountTabContent&) = default;
};

// The message an export failure shows.
std::string exportFailureMessage(const DataExportError& error);

// The settings window's Account tab: who is signed in, the data export, sign-out and the version.
// Main thread only.
class AccountSettingsModel {
  public:
    static constexpr std::string_view kTitle = "Account";
    static constexpr std::string_view kNotSignedIn = "Not signed in";
    // "Click the Talvo icon in the menu bar to sign in.", in this desktop's words.
    static std::string notSignedInHint(const PlatformWords& words);
    static constexpr std::string_view kSignedInFallback = "Signed in";
    static constexpr std::string_view kSignedInCaption = "Signed in to Talvo";
    static constexpr std::string_view kExportDescription =
        "Download a copy of your Talvo data (GDPR export).";
    static constexpr std::string_view kExportButton = "Download…";
    // What a screen reader says for the spinner in its place while the export runs.
    static constexpr std::string_view kExportingName = "Exporting…";
    // Before "Saved to <path>".
    static constexpr std::string_view kSavedMark = "✓";
    // "Sign out of Talvo on this Mac.", in this desktop's words.
    static std::string signOutDescription(const PlatformWords& words);
    static constexpr std::string_view kSignOutButton = "Sign out";
    static constexpr std::string_view kVersionLabel = "Version";
    static constexpr std::string_view kExportFileName = "talvo-data-export.json";
    static constexpr std::string_view kSaveDialogTitle = "Save your Talvo data";
    static constexpr std::string_view kNoResponse = "No response from the server.";

    AccountSettingsModel(MainQueue& queue, Account& auth, DataExport& exporter,
                         ExportDestination& destination);
    // Abandons a running export: its answer, if it still comes, is dropped.
    ~AccountSettingsModel();
    AccountSettingsModel(const AccountSettingsModel&) = delete;
    AccountSettingsModel& operator=(const AccountSettingsModel&) = delete;

    const Observable<AccountTabContent>& content() const { return content_; }

    // "Download…": fetches the export, asks where to save it, writes it and shows the file. Does
    // nothing while an export runs.
    void exportData();
    // "Sign out", without confirmation; the outcome shows through the account's status.
    void signOut();

    // "<short version> (<build>)", a missing value shown as "?".
    static std::string versionText(const std::optional<std::string>& shortVersion,
                                   const std::optional<std::string>& build);

  private:
    // Takes the model's liveness token along: the model may be gone before it first runs.
    static Task<> runExport(AccountSettingsModel* model, std::weak_ptr<const int> alive);
    void finishExport(std::optional<std::string> error, std::optional<std::string> savedPath);
    void refresh();

    MainQueue& queue_;
    Account& auth_;
    DataExport& exporter_;
    ExportDestination& destination_;
    bool exporting_ = false;
    std::optional<std::string> exportError_;
    std::optional<std::string> exportSavedPath_;
    Observable<AccountTabContent> content_;
    Subscription statusObservation_;
    Subscription sessionObservation_;
    TaskHandle exportTask_;
    // The account the running export is for.
    std::optional<Uuid> exportingFor_;
    WeakOwner owner_;
};

}  // namespace talvo
