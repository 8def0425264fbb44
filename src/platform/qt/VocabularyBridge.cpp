/*
 * Keeps two QML row lists in step with the vocabulary store and carries the user's edits back to
 * it. Store changes arrive through observers that rebuild both lists, so saving, removing and
 * importing only talk to the store. An entry being written is a draft in `editor_`, which the
 * store does not see until save(). Import and export run as coroutines that wait for a file
 * dialog, then leave their outcome in `fileError_` or `fileSaved_`. One signal, changed(),
 * announces the editor, the messages and the sign-in state alike.
 */
#include "platform/qt/VocabularyBridge.h"

#include <fstream>
#include <iterator>

#include "platform/qt/FileDialog.h"
#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("Vocabulary");

// Passes the size along because a string_view need not end in a null character.
QString text(std::string_view view) {
    return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
}

// The order here is the order in which rowsOf() lays out a row's values; change both together.
const QList<QByteArray> kRowRoles{"entry", "text", "editName", "deleteName"};

QList<QVariantList> rowsOf(const std::vector<VocabularyEntry>& entries,
                           VocabularyEntry::Kind kind) {
    QList<QVariantList> rows;
    for (const VocabularyRow& row : vocabularyRows(entries, kind)) {
        rows.append(QVariantList{
            QString::fromStdString(row.id.string()), QString::fromStdString(row.text),
            QString::fromStdString(row.editName), QString::fromStdString(row.deleteName)});
    }
    return rows;
}

}  // namespace

VocabularyBridge::VocabularyBridge(MainQueue& queue, Account& auth, VocabularyStore& store,
                                   Files files)
    : queue_(queue),
      auth_(auth),
      store_(store),
      files_(std::move(files)),
      words_(kRowRoles, "entry"),
      replacements_(kRowRoles, "entry") {
    // The callbacks capture `this`, so they are bound to `owner_`. It is declared last and
    // therefore destroyed first, before the lists and subscriptions the callbacks rely on.
    subscriptions_.push_back(
        store_.entries().observe(owner_.bind([this](const auto&) { refresh(); })));
    subscriptions_.push_back(
        store_.unconfirmed().observe(owner_.bind([this](const auto&) { Q_EMIT changed(); })));
    // An entry being edited belongs to the account it came from.
    subscriptions_.push_back(auth_.status().observe(owner_.bind([this](const auto&) {
        editor_.reset();
        Q_EMIT changed();
    })));
    refresh();
}

VocabularyBridge::~VocabularyBridge() = default;

// Rebuilds both lists whole from the store's current entries. The editor's draft is left alone, so
// a store change during typing does not lose it.
void VocabularyBridge::refresh() {
    words_.setRows(rowsOf(store_.entries()(), VocabularyEntry::Kind::word));
    replacements_.setRows(rowsOf(store_.entries()(), VocabularyEntry::Kind::replacement));
    Q_EMIT changed();
}

// With no draft the view keeps its defaults: closed, empty texts, `canSave` false.
VocabularyEditorView VocabularyBridge::editor() const {
    VocabularyEditorView view;
    if (editor_) {
        view.open = true;
        view.title = QString::fromStdString(editor_->title());
        view.replacement = editor_->kind == VocabularyEntry::Kind::replacement;
        view.phraseLabel = QString::fromStdString(editor_->phraseLabel());
        view.phrase = QString::fromStdString(editor_->phrase);
        view.to = QString::fromStdString(editor_->replacement);
        view.canSave = editor_->canSave();
    }
    return view;
}

QString VocabularyBridge::saving() const {
    return QString::fromStdString(vocabularySavingText(store_.unconfirmed()()));
}

VocabularyTexts VocabularyBridge::texts() const {
    using M = VocabularyTabModel;
    VocabularyTexts t;
    t.tab = text(M::kTab);
    t.wordsHeading = text(M::kWordsHeading);
    t.wordsHint = text(M::kWordsHint);
    t.replacementsHeading = text(M::kReplacementsHeading);
    t.replacementsHint = text(M::kReplacementsHint);
    t.addWord = text(M::kAddWord);
    t.addReplacement = text(M::kAddReplacement);
    t.noWords = text(M::kNoWords);
    t.noReplacements = text(M::kNoReplacements);
    t.edit = text(M::kEdit);
    t.remove = text(M::kDelete);
    t.importFile = text(M::kImport);
    t.exportFile = text(M::kExport);
    t.fileHint = text(M::kFileHint);
    t.signedOut = text(M::kSignedOut);
    t.signedOutHint = text(M::kSignedOutHint);
    t.toLabel = text(M::kToLabel);
    t.toPlaceholder = text(M::kToPlaceholder);
    t.save = text(M::kSave);
    t.cancel = text(M::kCancel);
    return t;
}

// Starts a blank draft in place of one already open, whose text is dropped.
void VocabularyBridge::addWord() {
    editor_ = VocabularyEditor{VocabularyEntry::Kind::word};
    Q_EMIT changed();
}

void VocabularyBridge::addReplacement() {
    editor_ = VocabularyEditor{VocabularyEntry::Kind::replacement};
    Q_EMIT changed();
}

// An id that does not parse, or that no entry has any more, leaves the editor as it was.
void VocabularyBridge::edit(const QString& id) {
    const std::optional<Uuid> wanted = Uuid::parse(id.toStdString());
    for (const VocabularyEntry& entry : store_.entries()()) {
        if (wanted && entry.id == *wanted) {
            // The draft keeps the entry's id, and its replacement text goes in escaped, which is
            // the form the editor shows and setTo() receives.
            editor_ = VocabularyEditor{entry.kind, entry.id, entry.phrase,
                                       escapedReplacement(entry.replacement)};
            Q_EMIT changed();
            return;
        }
    }
}

void VocabularyBridge::remove(const QString& id) {
    if (const std::optional<Uuid> wanted = Uuid::parse(id.toStdString())) {
        store_.remove(*wanted);
    }
}

// Text that arrives with no editor open is ignored. Otherwise changed() makes QML read the whole
// view again, so `canSave` follows each edit.
void VocabularyBridge::setPhrase(const QString& phrase) {
    if (editor_) {
        editor_->phrase = phrase.toStdString();
        Q_EMIT changed();
    }
}

void VocabularyBridge::setTo(const QString& to) {
    if (editor_) {
        editor_->replacement = to.toStdString();
        Q_EMIT changed();
    }
}

// Checks its conditions itself, whatever the view offered. When one fails the draft stays open
// with its text.
void VocabularyBridge::save() {
    if (!editor_ || !editor_->canSave() || !signedIn()) {
        return;
    }
    // The entry has to be built before the reset below destroys the draft.
    store_.save({editor_->entry()});
    editor_.reset();
    Q_EMIT changed();
}

void VocabularyBridge::cancel() {
    // Also told when the sheet closes after a save: nothing to do then.
    if (editor_) {
        editor_.reset();
        Q_EMIT changed();
    }
}

void VocabularyBridge::importFile() {
    // Clears the previous outcome before the dialog opens, so a cancelled import leaves neither
    // message showing.
    fileError_.clear();
    fileSaved_.clear();
    Q_EMIT changed();
    // Captures nothing on purpose: the lambda object is gone once importFile() returns, while the
    // coroutine may still be waiting. Parameters live in the coroutine's own frame. `bridge` is
    // just a reference, so `alive` has to tell whether it still exists.
    auto run = [](VocabularyBridge& bridge, std::weak_ptr<const int> alive) -> Task<> {
        Task<std::optional<std::string>> choosing =
            bridge.files_.chooseToOpen(std::string(VocabularyTabModel::kImportTitle));
        const std::optional<std::string> path = co_await choosing;
        // The bridge may have been destroyed while the dialog was open, so this comes before any
        // use of `bridge`. Nothing below suspends, which is why one check is enough.
        if (alive.expired() || !path) {
            co_return;
        }
        const Expected<std::string> read =
            bridge.files_.read(*path, VocabularyTabModel::kMaxFileBytes);
        if (!read) {
            bridge.fileError_ = read.error().description;
            Q_EMIT bridge.changed();
            co_return;
        }
        auto parsed = parseVocabularyFile(*read, bridge.store_.entries()());
        if (auto* error = std::get_if<VocabularyFileError>(&parsed)) {
            // Nothing is taken from a file until all of it reads.
            bridge.fileError_ = error->message;
        } else {
            auto& entries = std::get<std::vector<VocabularyEntry>>(parsed);
            // Counted before the move below, after which the vector's size can't be relied on.
            kLog.notice("vocabulary imported (%ld entries)", static_cast<long>(entries.size()));
            bridge.store_.save(std::move(entries));
        }
        Q_EMIT bridge.changed();
    };
    // The token is weak: a waiting import does not keep the bridge alive.
    spawn(queue_, run(*this, owner_.token()));
}

void VocabularyBridge::exportFile() {
    fileError_.clear();
    fileSaved_.clear();
    Q_EMIT changed();
    // Takes the bridge and its token as parameters for the same reason as the import's coroutine.
    auto run = [](VocabularyBridge& bridge, std::weak_ptr<const int> alive) -> Task<> {
        Task<std::optional<std::string>> choosing =
            bridge.files_.destination.choosePath(std::string(VocabularyTabModel::kExportFileName),
                                                 std::string(VocabularyTabModel::kExportTitle));
        const std::optional<std::string> path = co_await choosing;
        if (alive.expired() || !path) {
            co_return;
        }
        // Reads the entries after the dialog closes, so a change made while it was open is in the
        // export.
        const Expected<Done> written =
            bridge.files_.destination.write(*path, vocabularyFile(bridge.store_.entries()()));
        if (written) {
            // For a path of /tmp/words.txt the message is the mark, a space, then /tmp/words.txt.
            bridge.fileSaved_ = std::string(AccountSettingsModel::kSavedMark) + " " + *path;
        } else {
            bridge.fileError_ = written.error().description;
        }
        Q_EMIT bridge.changed();
    };
    spawn(queue_, run(*this, owner_.token()));
}

Task<std::optional<std::string>> chooseFileToOpen(std::string title) {
    return askForFile(std::move(title), "", false);
}

Expected<std::string> readFileUpTo(const std::string& path, std::size_t maxBytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return fail("Vocabulary", 1, "The file could not be opened.");
    }
    std::string bytes;
    // One byte over the limit is enough to tell a file that fits from one that doesn't. With a
    // limit of 10, a 10-byte file yields 10 bytes and passes; a 5000-byte file yields 11 and is
    // refused without reading the rest.
    bytes.resize(maxBytes + 1);
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Asks bad() and not fail(), since a file shorter than the buffer ends the read with the fail
    // bit set, and that is the normal case.
    if (file.bad()) {
        return fail("Vocabulary", 2, "The file could not be read.");
    }
    // Cuts the buffer to what was read; an empty file gives an empty string, not an error.
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    if (bytes.size() > maxBytes) {
        return fail("Vocabulary", 3, "The file is too large to be a vocabulary.");
    }
    return bytes;
}

}  // namespace talvo
