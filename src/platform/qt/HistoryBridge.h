#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <functional>
#include <string>

#include "app/DictationHistory.h"
#include "platform/qt/QmlModule.h"
#include "platform/qt/RowsModel.h"
#include "runtime/Error.h"
#include "runtime/MainQueue.h"
#include "runtime/Observable.h"
#include "runtime/Task.h"
#include "runtime/WeakOwner.h"
#include "ui/HistoryModel.h"

namespace talvo {

// The history window's fixed texts.
struct HistoryTexts {
    Q_GADGET
    QML_VALUE_TYPE(historyTexts)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString searchPlaceholder MEMBER searchPlaceholder)
    Q_PROPERTY(QString searchName MEMBER searchName)
    Q_PROPERTY(QString copy MEMBER copy)
    Q_PROPERTY(QString paste MEMBER paste)
    Q_PROPERTY(QString remove MEMBER remove)
    Q_PROPERTY(double width MEMBER width)
    Q_PROPERTY(double height MEMBER height)

  public:
    QString title;
    QString searchPlaceholder;
    QString searchName;
    QString copy;
    QString paste;
    QString remove;
    double width = 0;
    double height = 0;
};

// The history window's model as QML sees it: the rows the search leaves, the empty state, and
// what a row's buttons do. Nothing here decides what is shown. Main thread only.
class HistoryBridge : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(HistoryModel)
    QML_SINGLETON
    // One row per dictation; a row's roles are in `kHistoryRoles`.
    Q_PROPERTY(talvo::RowsModel* rows READ rows CONSTANT)
    Q_PROPERTY(QString search READ search NOTIFY changed)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY changed)
    Q_PROPERTY(QString emptyHint READ emptyHint NOTIFY changed)
    Q_PROPERTY(talvo::HistoryTexts texts READ texts CONSTANT)

  public:
    static HistoryBridge* create(QQmlEngine* engine, QJSEngine*) {
        return served<HistoryBridge>(engine);
    }

    struct Shell {
        // Puts text on the clipboard.
        std::function<void(const std::string& text)> copy;
        // Pastes text into the window that had the focus before the history's.
        std::function<void(const std::string& text)> paste;
        // Transcribes a failed entry again; its result, on the main thread.
        std::function<Task<Expected<HistoryEntry>>(std::int64_t id)> retry;
        std::function<void()> close;
    };

    HistoryBridge(MainQueue& queue, DictationHistory& history, Shell shell);
    ~HistoryBridge() override;

    RowsModel* rows() { return &rows_; }
    QString search() const { return QString::fromStdString(search_); }
    QString emptyTitle() const { return QString::fromStdString(content_.emptyTitle); }
    QString emptyHint() const { return QString::fromStdString(content_.emptyHint); }
    HistoryTexts texts() const;

    Q_INVOKABLE void setSearch(const QString& search);
    Q_INVOKABLE void copy(const QString& id);
    Q_INVOKABLE void paste(const QString& id);
    Q_INVOKABLE void retry(const QString& id);
    Q_INVOKABLE void remove(const QString& id);
    // The window came on screen: its rows are read afresh (the clock moved on).
    Q_INVOKABLE void shown();
    Q_INVOKABLE void close();

  Q_SIGNALS:
    void changed();

  private:
    void refresh();
    std::optional<HistoryEntry> entry(const QString& id) const;

    MainQueue& queue_;
    DictationHistory& history_;
    Shell shell_;
    std::string search_;
    HistoryRowStates states_;
    HistoryContent content_;
    RowsModel rows_;
    Subscription changed_;
    WeakOwner owner_;
};

}  // namespace talvo
