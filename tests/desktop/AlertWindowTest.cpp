/*
 * Opens a real alert window with markup in its texts, then checks that the markup is shown
 * literally and that the awaiting task ends only after the button is clicked.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>

#include "DesktopTesting.h"
#include "platform/qt/QtAlerts.h"
#include "platform/qt/QtMainQueue.h"

namespace talvo {
namespace {

// Returns the first visible message box, or null. Hidden ones are passed over, since a closed box
// may remain a top-level widget until it is deleted.
QMessageBox* openBox() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

TEST(AlertWindowTest, AnAlertShowsItsTextsAsPlainTextAndFinishesWhenDismissed) {
    QtMainQueue queue;
    QtAlerts alerts;
    bool finished = false;
    // Captures nothing and takes references as parameters: a coroutine's frame keeps its
    // parameters, but not the captures of a temporary lambda.
    auto show = [](QtAlerts& presenter, bool& done) -> Task<> {
        Task<> alert = presenter.runModal(
            {"<b>x</b>@y", "<img src=\"http://127.0.0.1:9/leak\">", Alert::Style::warning});
        co_await alert;
        done = true;
    };
    spawn(queue, show(alerts, finished));
    ASSERT_TRUE(spinUntil([] { return openBox() != nullptr; }));
    QMessageBox* box = openBox();
    EXPECT_EQ(box->text(), "<b>x</b>@y");
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    // Qt gives the second text no accessor for its label, so the label is found by its object
    // name.
    auto* informative = box->findChild<QLabel*>("qt_msgbox_informativelabel");
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_FALSE(finished) << "the task waits for the user";

    box->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(spinUntil([&] { return finished; }));
    EXPECT_TRUE(spinUntil([] { return openBox() == nullptr; }));
}

}  // namespace
}  // namespace talvo
