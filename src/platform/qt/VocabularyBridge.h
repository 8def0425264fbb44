#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "account/Account.h"
#include "platform/qt/QmlModule.h"
#include "platform/qt/RowsModel.h"
#include "runtime/Error.h"
#include "runtime/MainQueue.h"
#include "runtime/Observable.h"
#include "runtime/Task.h"
#include "runtime/WeakOwner.h"
#include "ui/AccountSettingsModel.h"
#include "ui/VocabularyModel.h"
#include "vocabulary/VocabularyStore.h"

namespace talvo {

// The Vocabulary tab's fixed texts.
struct VocabularyTexts {
    Q_GADGET
    QML_VALUE_TYPE(vocabularyTexts)
    Q_PROPERTY(QString tab MEMBER tab)
    Q_PROPERTY(QString wordsHeading MEMBER wordsHeading)
    Q_PROPERTY(QString wordsHint MEMBER wordsHint)
    Q_PROPERTY(QString replacementsHeading MEMBER replacementsHeading)
    Q_PROPERTY(QString replacementsHint MEMBER replacementsHint)
    Q_PROPERTY(QString addWord MEMBER addWord)
    Q_PROPERTY(QString addReplacement MEMBER addReplacement)
    Q_PROPERTY(QString noWords MEMBER noWords)
    Q_PROPERTY(QString noReplacements MEMBER noReplacements)
    Q_PROPERTY(QString edit MEMBER edit)
    Q_PROPERTY(QString remove MEMBER remove)
    Q_PROPERTY(QString importFile MEMBER importFile)
    Q_PROPERTY(QString exportFile MEMBER exportFile)
    Q_PROPERTY(QString fileHint MEMBER fileHint)
    Q_PROPERTY(QString signedOut MEMBER signedOut)
    Q_PROPERTY(QString signedOutHint MEMBER signedOutHint)
    Q_PROPERTY(QString toLabel MEMBER toLabel)
    Q_PROPERTY(QString toPlaceholder MEMBER toPlaceholder)
    Q_PROPERTY(QString save MEMBER save)
    Q_PROPERTY(QString cancel MEMBER cancel)

  public:
    QString tab, wordsHeading, wordsHint, replacementsHeading, replacementsHint, addWord,
        addReplacement, noWords, noReplacements, edit, remove, importFile, exportFile, fileHint,
        signedOut, signedOutHint, toLabel, toPlaceholder, save, cancel;
};

// The entry editor: shown while `open`.
struct VocabularyEditorView {
    Q_GADGET
    QML_VALUE_TYPE(vocabularyEditor)
    Q_PROPERTY(bool open MEMBER open)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(bool replacement MEMBER replacement)
    Q_PROPERTY(QString phraseLabel MEMBER phraseLabel)
    Q_PROPERTY(QString phrase MEMBER phrase)
    Q_PROPERTY(QString to MEMBER to)
    Q_PROPERTY(bool canSave MEMBER canSave)

  public:
    bool open = false;
    QString title;
    bool replacement = false;
    QString phraseLabel;
    QString phrase;
    QString to;
    bool canSave = false;
};

// The Vocabulary tab's model as QML sees it: the two lists, the editor, import and export.
// Nothing here decides what is shown. Main thread only.
class VocabularyBridge : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(VocabularyModel)
    QML_SINGLETON
    // Rows' roles: "entry" (its id), "text", "editName", "deleteName".
    Q_PROPERTY(talvo::RowsModel* words READ words CONSTANT)
    Q_PROPERTY(talvo::RowsModel* replacements READ replacements CONSTANT)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(talvo::VocabularyEditorView editor READ editor NOTIFY changed)
    Q_PROPERTY(QString fileError READ fileError NOTIFY changed)
    Q_PROPERTY(QString fileSaved READ fileSaved NOTIFY changed)
    Q_PROPERTY(QString saving READ saving NOTIFY changed)
    Q_PROPERTY(talvo::VocabularyTexts texts READ texts CONSTANT)

  public:
    static VocabularyBridge* create(QQmlEngine* engine, QJSEngine*) {
        return served<VocabularyBridge>(engine);
    }

    struct Files {
        // Where an export goes, as the account's data export does.
        ExportDestination& destination;
        // The file the user picks to import; none when they do not.
        std::function<Task<std::optional<std::string>>(std::string title)> chooseToOpen;
        // At most `maxBytes` of a file; fails with what to tell the user.
        std::function<Expected<std::string>(const std::string& path, std::size_t maxBytes)> read;
    };

    VocabularyBridge(MainQueue& queue, Account& auth, VocabularyStore& store, Files files);
    ~VocabularyBridge() override;

    RowsModel* words() { return &words_; }
    RowsModel* replacements() { return &replacements_; }
    bool signedIn() const { return auth_.status()() == AuthStatus::signedIn(); }
    VocabularyEditorView editor() const;
    QString fileError() const { return QString::fromStdString(fileError_); }
    QString fileSaved() const { return QString::fromStdString(fileSaved_); }
    QString saving() const;
    VocabularyTexts texts() const;

    Q_INVOKABLE void addWord();
    Q_INVOKABLE void addReplacement();
    Q_INVOKABLE void edit(const QString& id);
    Q_INVOKABLE void remove(const QString& id);
    Q_INVOKABLE void setPhrase(const QString& phrase);
    Q_INVOKABLE void setTo(const QString& to);
    Q_INVOKABLE void save();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void importFile();
    Q_INVOKABLE void exportFile();

  Q_SIGNALS:
    void changed();

  private:
    void refresh();

    MainQueue& queue_;
    Account& auth_;
    VocabularyStore& store_;
    Files files_;
    std::optional<VocabularyEditor> editor_;
    std::string fileError_;
    std::string fileSaved_;
    RowsModel words_;
    RowsModel replacements_;
    std::vector<Subscription> subscriptions_;
    WeakOwner owner_;
};

// The desktop's open dialog; the chosen file-system path, or none.
Task<std::optional<std::string>> chooseFileToOpen(std::string title);
// A file of at most `maxBytes`, whole; fails with what to tell the user.
Expected<std::string> readFileUpTo(const std::string& path, std::size_t maxBytes);

}  // namespace talvo
