/*
 * Presents the dictation history to QML as rows and carries out what the user asks of a row. A
 * change in the history, the search text or a retry leads to refresh(), which rebuilds the content
 * and all rows before signalling. Rows are named by their entry number as text, and each action
 * looks the entry up again, so a row whose entry has since gone does nothing.
 */
#include "platform/qt/HistoryBridge.h"

#include <QDateTime>

#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("History");

QString text(std::string_view view) {
    return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
}

// Position ties a role to its value: a role added, removed or moved here needs the same change in
// the list built by refresh().
const QList<QByteArray> kHistoryRoles{
    "entry",    "heading",    "text",       "hasText",  "status",    "failed",    "canRetry",
    "retrying", "retryLabel", "retryError", "copyName", "pasteName", "retryName", "deleteName"};

}  // namespace

HistoryBridge::HistoryBridge(MainQueue& queue, DictationHistory& history, Shell shell)
    : queue_(queue), history_(history), shell_(std::move(shell)), rows_(kHistoryRoles, "entry") {
    changed_ = history_.changed.connect([this] { refresh(); });
    refresh();
}

HistoryBridge::~HistoryBridge() = default;

void HistoryBridge::refresh() {
    // Read once, so the time and the UTC offset belong to the same moment. The time is passed in
    // seconds with a fraction, 1500 ms being 1.5, and the offset in seconds, one hour east being
    // 3600.
    const QDateTime now = QDateTime::currentDateTime();
    content_ =
        historyContent(history_.entries(), search_, history_.keeps(), states_,
                       static_cast<double>(now.toMSecsSinceEpoch()) / 1000, now.offsetFromUtc());
    QList<QVariantList> rows;
    for (const HistoryRow& row : content_.rows) {
        // In the order of kHistoryRoles; the entry's number as text, as QML has no 64-bit int.
        rows.append(QVariantList{
            QString::number(row.id), QString::fromStdString(row.heading),
            QString::fromStdString(row.text), row.hasText, QString::fromStdString(row.status),
            row.failed, row.canRetry, row.retrying, QString::fromStdString(row.retryLabel),
            QString::fromStdString(row.retryError), QString::fromStdString(row.copyName),
            QString::fromStdString(row.pasteName), QString::fromStdString(row.retryName),
            QString::fromStdString(row.deleteName)});
    }
    rows_.setRows(std::move(rows));
    Q_EMIT changed();
}

HistoryTexts HistoryBridge::texts() const {
    HistoryTexts texts;
    texts.title = text(HistoryWindowModel::kTitle);
    texts.searchPlaceholder = text(HistoryWindowModel::kSearchPlaceholder);
    texts.searchName = text(HistoryWindowModel::kSearchName);
    texts.copy = text(HistoryWindowModel::kCopy);
    texts.paste = text(HistoryWindowModel::kPaste);
    texts.remove = text(HistoryWindowModel::kDelete);
    texts.width = HistoryWindowModel::kSize.width;
    texts.height = HistoryWindowModel::kSize.height;
    return texts;
}

std::optional<HistoryEntry> HistoryBridge::entry(const QString& id) const {
    bool ok = false;
    const qlonglong number = id.toLongLong(&ok);
    // Text that is not a whole number, the empty string included, finds no entry.
    return ok ? history_.find(number) : std::nullopt;
}

void HistoryBridge::setSearch(const QString& search) {
    search_ = search.toStdString();
    refresh();
}

void HistoryBridge::shown() {
    refresh();
}

void HistoryBridge::close() {
    if (shell_.close) {
        shell_.close();
    }
}

void HistoryBridge::copy(const QString& id) {
    if (const std::optional<HistoryEntry> found = entry(id); found && !found->text().empty()) {
        shell_.copy(found->text());
    }
}

void HistoryBridge::paste(const QString& id) {
    if (const std::optional<HistoryEntry> found = entry(id); found && !found->text().empty()) {
        shell_.paste(found->text());
    }
}

void HistoryBridge::remove(const QString& id) {
    if (const std::optional<HistoryEntry> found = entry(id)) {
        history_.remove(found->id);
    }
}

void HistoryBridge::retry(const QString& id) {
    const std::optional<HistoryEntry> found = entry(id);
    // A second request for the same entry is refused while the first is still running.
    if (!found || !found->retryable() || states_.retrying[found->id]) {
        return;
    }
    // Marked before the task starts, so the refresh shows the retry under way and clears the error
    // of the previous attempt.
    states_.retrying[found->id] = true;
    states_.retryErrors.erase(found->id);
    refresh();
    auto finished = owner_.bind([this, number = found->id](const Expected<HistoryEntry>& done) {
        // The mark goes whether the retry succeeded or failed, which allows another one. An error
        // stays with the row until the next retry.
        states_.retrying.erase(number);
        if (!done) {
            states_.retryErrors[number] = done.error().description;
        }
        refresh();
    });
    // Captures nothing and takes the task and callback as parameters: a coroutine keeps its
    // parameters in its own frame, while captures would end with this lambda when retry() returns.
    auto run = [](Task<Expected<HistoryEntry>> retrying,
                  std::function<void(const Expected<HistoryEntry>&)> done) -> Task<> {
        const Expected<HistoryEntry> result = co_await retrying;
        done(result);
    };
    spawn(queue_, run(shell_.retry(found->id), std::move(finished)));
    kLog.info("history: retry asked for entry %ld", static_cast<long>(found->id));
}

}  // namespace talvo
