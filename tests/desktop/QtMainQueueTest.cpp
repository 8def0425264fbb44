/*
 * Checks that work handed to a QtMainQueue runs from Qt's event loop: in order, after a delay,
 * repeatedly, from another thread and inside a nested loop. The tests queue work that records what
 * ran, then keep a loop turning through spinUntil until the record is complete. The
 * QCoreApplication that main creates has to exist before a test starts a loop.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <thread>

#include "platform/qt/QtMainQueue.h"

namespace talvo {
namespace {

// Runs Qt's loop until `done` or a real-time limit.
bool spinUntil(const std::function<bool()>& done, int limitMs = 5000) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    poll.start(1);
    // The loop is the timer's context object, so a limit still pending when the loop goes away is
    // dropped with it.
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    loop.exec();
    // Asked once more because the limit may have ended the loop: false then means a timeout.
    return done();
}

TEST(QtMainQueueTest, WorkRunsInOrderFromQtsLoopAndFromAnyThread) {
    QtMainQueue queue;
    std::vector<int> order;
    queue.postAfter(0.03, [&] { order.push_back(3); });
    queue.post([&] { order.push_back(1); });
    std::thread other([&] { queue.post([&] { order.push_back(2); }); });
    other.join();
    // Due before the 0.03 s item, so if cancelling failed the three entries would be 1, 2, -1.
    const WorkItem cancelled = queue.postAfter(0.01, [&] { order.push_back(-1); });
    cancelled.cancel();
    ASSERT_TRUE(spinUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(QtMainQueueTest, DelayedAndRepeatingWorkRunsWhileANestedLoopSpins) {
    QtMainQueue queue;
    int ticks = 0;
    bool delayedRan = false;
    bool postedFromThreadRan = false;
    bool nestedLoopSawAll = false;
    RepeatingTimer timer = queue.scheduleRepeating(0.01, [&] { ++ticks; });
    queue.post([&] {
        // As a modal dialog or a menu would: a loop of its own inside a piece of work.
        QEventLoop nested;
        queue.postAfter(0.02, [&] { delayedRan = true; });
        std::thread other([&] { queue.post([&] { postedFromThreadRan = true; }); });
        other.join();
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &nested, [&] {
            if (delayedRan && postedFromThreadRan && ticks >= 3) {
                nestedLoopSawAll = true;
                nested.quit();
            }
        });
        poll.start(1);
        QTimer::singleShot(5000, &nested, &QEventLoop::quit);
        nested.exec();
    });
    ASSERT_TRUE(spinUntil([&] { return nestedLoopSawAll; }));
    const int ticksAfterNested = ticks;
    timer.invalidate();
    // Fifty milliseconds leave room for about five more ticks of the 10 ms timer.
    spinUntil([] { return false; }, 50);
    EXPECT_EQ(ticks, ticksAfterNested) << "an invalidated timer stops";
}

}  // namespace
}  // namespace talvo

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
