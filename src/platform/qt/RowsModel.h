#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QVariantList>

namespace talvo {

// A list for QML whose rows are records with the same named values, one role per name. A row
// that keeps its place is changed in place, so its delegate (and a field with the keyboard in it)
// survives an update; only rows past the end of the shorter list come and go. With a key role,
// rows are known by their key instead: a row that comes or goes moves the others, which keep
// their delegates (a button with the keyboard stays on its own row). Main thread only.
class RowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a window's model makes its lists")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

  public:
    explicit RowsModel(QList<QByteArray> roles, QObject* parent = nullptr);
    // Rows known by the value of `keyRole`.
    RowsModel(QList<QByteArray> roles, QByteArray keyRole, QObject* parent = nullptr);

    // Each row holds its values in the order of the roles.
    void setRows(QList<QVariantList> rows);
    int count() const { return static_cast<int>(rows_.size()); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

  Q_SIGNALS:
    void countChanged();

  private:
    // Removes the rows whose keys went and inserts those that came, when the rest keep their
    // order; whether it could.
    bool moveByKeys(const QList<QVariantList>& rows);
    void changeInPlace(const QList<QVariantList>& rows);

    QList<QByteArray> roles_;
    qsizetype keyRole_ = -1;
    QList<QVariantList> rows_;
};

}  // namespace talvo
