#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "platform/qt/RowsModel.h"

namespace talvo {
namespace {

class RowsModelTest : public ::testing::Test {
  protected:
    QVariant at(int row, const char* role) const {
        // "name" reads Qt::UserRole and any other text reads the role after it, "done".
        return model.data(model.index(row), Qt::UserRole + (role == std::string("name") ? 0 : 1));
    }

    // Declared first, so destroyed last: the tester and the spies below hold its address.
    RowsModel model{{"name", "done"}};
    // Fails the test (by aborting it) on any breach of the item model contract.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    QSignalSpy changed{&model, &QAbstractItemModel::dataChanged};
    QSignalSpy inserted{&model, &QAbstractItemModel::rowsInserted};
    QSignalSpy removed{&model, &QAbstractItemModel::rowsRemoved};
    QSignalSpy reset{&model, &QAbstractItemModel::modelReset};
};

TEST_F(RowsModelTest, RowsKeepTheirPlaceAndOnlyTheTailComesAndGoes) {
    EXPECT_EQ(model.roleNames().value(Qt::UserRole), "name");
    EXPECT_EQ(model.roleNames().value(Qt::UserRole + 1), "done");

    model.setRows({{"Account", false}, {"Microphone", false}});
    EXPECT_EQ(model.count(), 2);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(at(1, "name"), "Microphone");

    // One value of one row changes: that row and role are redrawn, the others are left alone.
    model.setRows({{"Account", true}, {"Microphone", false}});
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 0);
    // Argument 2 of dataChanged is the list of changed roles; 0 and 1 are the corner indexes.
    EXPECT_EQ(changed[0][2].value<QList<int>>(), QList<int>{Qt::UserRole + 1});
    EXPECT_EQ(at(0, "done"), true);

    // The same rows again: nothing to redraw.
    model.setRows({{"Account", true}, {"Microphone", false}});
    EXPECT_EQ(changed.count(), 1);

    model.setRows({{"Account", true}, {"Microphone", true}, {"Keyboard", false}});
    // One signal for the first two rows and one for Keyboard, though Microphone changed in the
    // same call.
    EXPECT_EQ(inserted.count(), 2);
    EXPECT_EQ(model.count(), 3);

    model.setRows({{"Signed out", false}});
    // Going from three rows to one removes two with a single signal, and row 0 takes its new name
    // in place.
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(model.count(), 1);
    EXPECT_EQ(at(0, "name"), "Signed out");

    model.setRows({});
    EXPECT_EQ(model.count(), 0);
    EXPECT_EQ(reset.count(), 0) << "no update rebuilds every delegate";
}

TEST(KeyedRowsModelTest, RowsKnownByKeyMoveAsOthersComeAndGo) {
    RowsModel model{{"id", "text"}, "id"};
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    QSignalSpy inserted{&model, &QAbstractItemModel::rowsInserted};
    QSignalSpy removed{&model, &QAbstractItemModel::rowsRemoved};
    QSignalSpy changed{&model, &QAbstractItemModel::dataChanged};
    QSignalSpy reset{&model, &QAbstractItemModel::modelReset};
    const auto ids = [&] {
        QStringList shown;
        for (int row = 0; row < model.count(); ++row) {
            shown << model.data(model.index(row), Qt::UserRole).toString();
        }
        return shown.join(' ');
    };
    model.setRows({{"2", "b"}, {"1", "a"}});

    // A newer row on top: inserted there, and the others are not rewritten as it.
    changed.clear();
    inserted.clear();
    model.setRows({{"3", "c"}, {"2", "b"}, {"1", "a"}});
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(ids(), "3 2 1");

    // One in the middle goes and another's text changes: removed at its place, changed in place.
    model.setRows({{"3", "c"}, {"1", "a, retried"}});
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 1);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);
    EXPECT_EQ(ids(), "3 1");
    EXPECT_EQ(reset.count(), 0);

    // A new order cannot be told as moves: the list starts afresh.
    model.setRows({{"1", "a"}, {"3", "c"}});
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(ids(), "1 3");
}

TEST_F(RowsModelTest, AnIndexOutsideTheRowsHasNoData) {
    model.setRows({{"Account", false}});
    // The two roles are offsets 0 and 1, so offset 2 is the first unknown one.
    EXPECT_FALSE(model.data(model.index(0), Qt::UserRole + 2).isValid());
    EXPECT_FALSE(model.data(QModelIndex(), Qt::UserRole).isValid());
    EXPECT_EQ(model.rowCount(model.index(0)), 0) << "a list: rows have no children";
}

}  // namespace
}  // namespace talvo
