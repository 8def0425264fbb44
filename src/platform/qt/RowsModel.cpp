/*
 * Compares each new list with the rows held and tells the views only what differs: changed roles
 * for rows in place, then one insertion or removal at the end. Rows are matched by position, not
 * identity, so dropping the first of three different rows rewrites two and removes the last.
 */
#include "platform/qt/RowsModel.h"

namespace talvo {

RowsModel::RowsModel(QList<QByteArray> roles, QObject* parent)
    : QAbstractListModel(parent), roles_(std::move(roles)) {}

void RowsModel::setRows(QList<QVariantList> rows) {
    for ([[maybe_unused]] const QVariantList& row : rows) {
        Q_ASSERT_X(row.size() == roles_.size(), "RowsModel::setRows", "a value for every role");
    }
    const qsizetype kept = std::min(rows.size(), rows_.size());
    for (qsizetype row = 0; row < kept; ++row) {
        if (rows[row] == rows_[row]) {
            continue;
        }
        QList<int> changed;
        for (qsizetype role = 0; role < roles_.size(); ++role) {
            if (rows[row].value(role) != rows_[row].value(role)) {
                changed.append(Qt::UserRole + static_cast<int>(role));
            }
        }
        // Stored before the signal, since views read the new values back through `data` while
        // handling it.
        rows_[row] = rows[row];
        const QModelIndex at = index(static_cast<int>(row));
        Q_EMIT dataChanged(at, at, changed);
    }
    if (rows.size() > rows_.size()) {
        // Both ends are inclusive: growing from 2 rows to 5 announces rows 2 to 4. The rows
        // themselves must change between the begin and end calls.
        beginInsertRows({}, static_cast<int>(rows_.size()), static_cast<int>(rows.size() - 1));
        rows_.append(rows.mid(rows_.size()));
        endInsertRows();
        Q_EMIT countChanged();
    } else if (rows.size() < rows_.size()) {
        beginRemoveRows({}, static_cast<int>(rows.size()), static_cast<int>(rows_.size() - 1));
        rows_.resize(rows.size());
        endRemoveRows();
        Q_EMIT countChanged();
    }
}

int RowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant RowsModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    // Roles below `Qt::UserRole`, such as the display role, give a negative position, for which
    // `value` returns an empty variant.
    return rows_[index.row()].value(role - Qt::UserRole);
}

QHash<int, QByteArray> RowsModel::roleNames() const {
    QHash<int, QByteArray> names;
    for (qsizetype role = 0; role < roles_.size(); ++role) {
        names.insert(Qt::UserRole + static_cast<int>(role), roles_[role]);
    }
    return names;
}

}  // namespace talvo
