/*
 * Takes a whole new list of records and announces its difference from the held one through Qt's
 * model signals. Without a key role, rows are compared by position. With one, setRows first
 * removes and inserts rows by key, then compares values by position; if keys repeat or the rows
 * that stay change order, it resets the model.
 */
#include "platform/qt/RowsModel.h"

namespace talvo {

RowsModel::RowsModel(QList<QByteArray> roles, QObject* parent)
    : QAbstractListModel(parent), roles_(std::move(roles)) {}

// The key is looked up in roles_, as the parameter has been moved from by then; roles_ is declared
// first, so it is ready.
RowsModel::RowsModel(QList<QByteArray> roles, QByteArray keyRole, QObject* parent)
    : QAbstractListModel(parent), roles_(std::move(roles)), keyRole_(roles_.indexOf(keyRole)) {
    Q_ASSERT_X(keyRole_ >= 0, "RowsModel", "the key is one of the roles");
}

void RowsModel::setRows(QList<QVariantList> rows) {
    for ([[maybe_unused]] const QVariantList& row : rows) {
        Q_ASSERT_X(row.size() == roles_.size(), "RowsModel::setRows", "a value for every role");
    }
    if (keyRole_ >= 0) {
        const qsizetype before = rows_.size();
        if (!moveByKeys(rows)) {
            beginResetModel();
            rows_ = std::move(rows);
            endResetModel();
        } else {
            // Both lists now hold the same keys in the same order, so only values can differ and
            // changeInPlace sends no countChanged.
            changeInPlace(rows);
        }
        if (rows_.size() != before) {
            Q_EMIT countChanged();
        }
        return;
    }
    changeInPlace(rows);
}

bool RowsModel::moveByKeys(const QList<QVariantList>& rows) {
    QHash<QString, qsizetype> coming;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        coming.insert(rows[i].value(keyRole_).toString(), i);
    }
    QHash<QString, qsizetype> present;
    for (qsizetype i = 0; i < rows_.size(); ++i) {
        present.insert(rows_[i].value(keyRole_).toString(), i);
    }
    if (coming.size() != rows.size() || present.size() != rows_.size()) {
        return false;  // keys that repeat name no row
    }
    // The rows that stay must keep their order.
    qsizetype last = -1;
    // Nothing is changed before this loop ends, so a false return leaves rows_ whole. From A, B, C
    // to A, C, D the rows that stay stand at 0 and 1; to C, A they stand at 1, then 0, which
    // fails.
    for (const QVariantList& row : rows_) {
        const auto at = coming.constFind(row.value(keyRole_).toString());
        if (at != coming.constEnd()) {
            if (*at < last) {
                return false;
            }
            last = *at;
        }
    }
    // Backwards, so a removal does not shift the rows still to be checked.
    for (qsizetype i = rows_.size() - 1; i >= 0; --i) {
        if (!coming.contains(rows_[i].value(keyRole_).toString())) {
            beginRemoveRows({}, static_cast<int>(i), static_cast<int>(i));
            rows_.removeAt(i);
            endRemoveRows();
        }
    }
    // Forwards, so the rows before i are already in their final places.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (!present.contains(rows[i].value(keyRole_).toString())) {
            beginInsertRows({}, static_cast<int>(i), static_cast<int>(i));
            rows_.insert(i, rows[i]);
            endInsertRows();
        }
    }
    return true;
}

void RowsModel::changeInPlace(const QList<QVariantList>& rows) {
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
        // Stored before the signal, since views read the values back through data.
        rows_[row] = rows[row];
        const QModelIndex at = index(static_cast<int>(row));
        Q_EMIT dataChanged(at, at, changed);
    }
    if (rows.size() > rows_.size()) {
        // The last index is inclusive: growing from 2 rows to 5 announces 2 to 4.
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
    // A role below Qt::UserRole gives a negative position, for which QList::value returns an empty
    // QVariant.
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
