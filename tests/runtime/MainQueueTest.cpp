/*
 * Checks the order, timing, cancelling and teardown of work on two main queues. ManualMainQueue
 * runs on virtual time that moves when a test calls advance(), so its results are exact and need
 * no waiting. EventLoopMainQueue runs real work inside run() until stop() is called from a posted
 * item. QueueCore is tested directly with times passed in as numbers.
 */
#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "runtime/EventLoopMainQueue.h"
#include "runtime/ManualMainQueue.h"

namespace talvo {
namespace {

TEST(ManualMainQueueTest, RunsByDueTimeThenByPostingOrderAtThatTime) {
    ManualMainQueue queue;
    std::vector<std::string> ran;
    queue.postAfter(0.2, [&] { ran.push_back("b@0.2"); });
    queue.postAfter(0.1, [&] { ran.push_back("a@0.1"); });
    queue.post([&] { ran.push_back("now1"); });
    queue.postAfter(0.2, [&] { ran.push_back("c@0.2"); });
    queue.post([&] { ran.push_back("now2"); });

    queue.runUntilIdle();
    EXPECT_EQ(ran, (std::vector<std::string>{"now1", "now2"}));
    // Stops just short of 0.1. The next advance brings the time to 0.299, past both 0.1 and 0.2,
    // and the two items due at 0.2 keep their posting order.
    queue.advance(0.099);
    EXPECT_EQ(ran.size(), 2U) << "nothing runs before its time";
    queue.advance(0.2);
    EXPECT_EQ(ran, (std::vector<std::string>{"now1", "now2", "a@0.1", "b@0.2", "c@0.2"}));
}

TEST(ManualMainQueueTest, WorkSeesItsOwnDueTimeAndMayPostMore) {
    ManualMainQueue queue;
    std::vector<double> times;
    // Although the clock is moved to 2.0 in one call, now() reads 0.5 inside this work. The post
    // it makes runs at that same 0.5 and the delayed one at 0.5 + 0.25 = 0.75, all within the one
    // advance().
    queue.postAfter(0.5, [&] {
        times.push_back(queue.now());
        queue.post([&] { times.push_back(queue.now()); });
        queue.postAfter(0.25, [&] { times.push_back(queue.now()); });
    });
    queue.advance(2.0);
    EXPECT_EQ(times, (std::vector<double>{0.5, 0.5, 0.75}));
    EXPECT_EQ(queue.now(), 2.0);
}

TEST(ManualMainQueueTest, CancelledWorkNeverRuns) {
    ManualMainQueue queue;
    int runs = 0;
    WorkItem item = queue.postAfter(0.2, [&] { ++runs; });
    // Copies of a WorkItem share one state, so cancelling the copy also cancels the original.
    WorkItem copy = item;
    copy.cancel();
    EXPECT_TRUE(item.isCancelled());
    queue.advance(1.0);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(queue.pendingCount(), 0U);
}

TEST(ManualMainQueueTest, RepeatingTimerTicksUntilInvalidatedOrDropped) {
    ManualMainQueue queue;
    std::vector<double> ticks;
    // Held in an optional so that reset() can destroy the timer, which must stop the ticks just as
    // invalidate() does.
    std::optional<RepeatingTimer> timer =
        queue.scheduleRepeating(1.0, [&] { ticks.push_back(queue.now()); });
    queue.advance(3.5);
    EXPECT_EQ(ticks, (std::vector<double>{1.0, 2.0, 3.0}));
    timer.reset();
    queue.advance(3.0);
    EXPECT_EQ(ticks.size(), 3U);

    RepeatingTimer other = queue.scheduleRepeating(0.5, [&] { ticks.push_back(-1); });
    other.invalidate();
    queue.advance(3.0);
    EXPECT_EQ(ticks.size(), 3U);
}

TEST(ManualMainQueueTest, ATimerThatInvalidatesItselfStops) {
    ManualMainQueue queue;
    int ticks = 0;
    // Declared before it is assigned so that the callback can capture it by reference and stop the
    // timer from inside its own tick.
    RepeatingTimer timer;
    timer = queue.scheduleRepeating(1.0, [&] {
        if (++ticks == 2) {
            timer.invalidate();
        }
    });
    queue.advance(10);
    EXPECT_EQ(ticks, 2);
}

TEST(QueueCoreTest, ARepeatingTimerSkipsTicksMissedWhileTheThreadWasBusy) {
    QueueCore core;
    int ticks = 0;
    // First due at 1.0, then every 1.0. Popped and run at 5.5, it is next due at 5.5 + 1.0 = 6.5,
    // so the ticks for 2.0 to 5.0 are skipped and nothing is due at 6.4.
    core.add(1.0, 1.0, [&] { ++ticks; });
    auto entry = core.popDue(5.5);
    ASSERT_TRUE(entry);
    core.run(std::move(*entry), 5.5);
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(core.popDue(6.4)) << "no burst of the missed ticks";
    EXPECT_EQ(core.nextDue(), 6.5);
}

TEST(EventLoopMainQueueTest, WorkPostedFromOtherThreadsRunsOnTheLoopThreadInOrder) {
    EventLoopMainQueue queue;
    std::vector<int> ran;
    std::thread::id loopThread;
    // Posting may begin before run() does, and that work must be kept. `ran` needs no lock because
    // only posted work changes it, and that runs on the loop thread.
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) {
            queue.post([&ran, i] { ran.push_back(i); });
        }
        // Posted after the hundred items, so stop() is reached when they have already run. Without
        // it run() would not return.
        queue.post([&] {
            loopThread = std::this_thread::get_id();
            queue.stop();
        });
    });
    queue.run();
    poster.join();
    ASSERT_EQ(ran.size(), 100U);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
    }
    EXPECT_EQ(loopThread, std::this_thread::get_id());
}

TEST(EventLoopMainQueueTest, DelayedAndCancelledWorkAfterWorkForNow) {
    EventLoopMainQueue queue;
    std::vector<std::string> ran;
    queue.post([&] { ran.push_back("now"); });
    // With a delay of 0 this would be due before "later", so its absence comes from the cancel and
    // not from the loop stopping early.
    WorkItem cancelled = queue.postAfter(0, [&] { ran.push_back("cancelled"); });
    cancelled.cancel();
    queue.postAfter(0.001, [&] {
        ran.push_back("later");
        queue.stop();
    });
    queue.run();
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "later"}));
}

// Work whose destruction posts more work, as a suspended task's frame does.
struct PostsWhenDestroyed {
    // Null marks an object that has been moved from and must not post.
    MainQueue* queue;
    std::shared_ptr<int> posted;
    PostsWhenDestroyed(MainQueue& q, std::shared_ptr<int> counter) : queue(&q), posted(counter) {}
    // Takes the queue pointer away from the source, so moving the work into the queue does not
    // post when the emptied temporary is destroyed.
    PostsWhenDestroyed(PostsWhenDestroyed&& other) noexcept
        : queue(std::exchange(other.queue, nullptr)), posted(std::move(other.posted)) {}
    PostsWhenDestroyed(const PostsWhenDestroyed& other) = default;
    ~PostsWhenDestroyed() {
        if (queue != nullptr) {
            // The lambda holds its own share of the counter, since this object is gone by the time
            // the work could run.
            queue->post([counter = posted] { ++*counter; });
        }
    }
    void operator()() const {}
};

TEST(MainQueueTeardownTest, WorkDestroyedWithTheQueuePostsIntoAClosedScheduleSafely) {
    // Debug builds abort if such a post reaches a lock that is already gone.
    auto ran = std::make_shared<int>(0);
    {
        // Held by unique_ptr so that reset() destroys each queue at a known point while it still
        // owns work due at 2, which then posts back into the queue being destroyed.
        auto manual = std::make_unique<ManualMainQueue>();
        manual->postAfter(2, PostsWhenDestroyed(*manual, ran));
        auto loop = std::make_unique<EventLoopMainQueue>();
        loop->postAfter(2, PostsWhenDestroyed(*loop, ran));
        manual.reset();
        loop.reset();
    }
    EXPECT_EQ(*ran, 0) << "dropped, never run";
}

}  // namespace
}  // namespace talvo
