/*
 * Exercises coroutine tasks on a ManualMainQueue: starting, sleeping, cancelling, resuming from
 * another thread, and when a task's frame is destroyed. A spawned task does not run until the
 * queue turns, and its sleeps end when the test advances the virtual time. Objects with a
 * destructor that counts, records a thread or posts are placed inside the frames to show when and
 * where these go.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "runtime/ManualMainQueue.h"
#include "runtime/Task.h"

namespace talvo {
namespace {

Task<int> twice(int value) {
    co_await sleepFor(0.5);
    co_return value * 2;
}

Task<> sumOfTwice(std::vector<int>& out) {
    // The children run one after the other, so the whole takes 0.5 + 0.5 seconds and gives 2 + 40
    // = 42.
    const int a = co_await twice(1);
    const int b = co_await twice(20);
    out.push_back(a + b);
}

TEST(TaskTest, ASpawnedTaskStartsOnTheNextTurnAndAwaitsChildrenOnVirtualTime) {
    ManualMainQueue queue;
    std::vector<int> out;
    TaskHandle handle = spawn(queue, sumOfTwice(out));
    EXPECT_FALSE(handle.isDone());
    // Starts the task and takes it to its first sleep at time 0, so the following advances line up
    // with the ends of the two sleeps.
    queue.runUntilIdle();
    queue.advance(0.5);
    EXPECT_TRUE(out.empty()) << "the second child still sleeps";
    queue.advance(0.5);
    EXPECT_EQ(out, (std::vector<int>{42}));
    EXPECT_TRUE(handle.isDone());
}

Task<> sleeper(double seconds, std::vector<std::string>& log, ManualMainQueue& queue) {
    // sleepFor gives true after the full time and false when cancelling cut it short.
    const bool completed = co_await sleepFor(seconds);
    log.push_back((completed ? "slept until " : "woken at ") + std::to_string(queue.now()));
    log.push_back(co_await currentTaskCancelled() ? "cancelled" : "not cancelled");
}

TEST(TaskTest, CancellingWakesASleepAtOnce) {
    ManualMainQueue queue;
    std::vector<std::string> log;
    TaskHandle handle = spawn(queue, sleeper(3.0, log, queue));
    queue.advance(1.0);
    handle.cancel();
    EXPECT_TRUE(handle.isCancelled());
    // cancel() only marks the task and schedules its waking; the coroutine goes on when the queue
    // turns, still at time 1.
    queue.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"woken at 1.000000", "cancelled"}));
    queue.advance(5.0);
    EXPECT_EQ(log.size(), 2U) << "the spent timer does not resume it again";
}

TEST(TaskTest, AnUncancelledSleepRunsItsFullTime) {
    ManualMainQueue queue;
    std::vector<std::string> log;
    // The returned handle is dropped, which does not cancel the task.
    spawn(queue, sleeper(2.0, log, queue));
    queue.advance(5.0);
    EXPECT_EQ(log, (std::vector<std::string>{"slept until 2.000000", "not cancelled"}));
}

TEST(TaskTest, ContinuationsResumedFromAnotherThreadContinueOnTheMainQueue) {
    ManualMainQueue queue;
    std::thread worker;
    std::thread::id resumedOn;
    int result = 0;
    // Holds the worker back until the main thread has seen the task suspend.
    std::promise<void> go;
    // The captures belong to this lambda object and not to the coroutine's frame, so `task` must
    // live as long as the coroutine runs.
    auto task = [&]() -> Task<> {
        result = co_await suspendUntil<int>([&](Continuation<int> continuation) {
            worker = std::thread([continuation, ready = go.get_future()] {
                ready.wait();
                continuation.resume(7);
                continuation.resume(8);  // only the first counts
            });
        });
        resumedOn = std::this_thread::get_id();
    };
    spawn(queue, task());
    queue.runUntilIdle();
    go.set_value();
    // After the join both resume calls have been made, so a result of 0 shows that resume() only
    // queues the continuation.
    worker.join();
    EXPECT_EQ(result, 0) << "nothing runs until the main queue turns";
    queue.runUntilIdle();
    EXPECT_EQ(result, 7);
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
}

struct DestructionProbe {
    int* destroyed;
    ~DestructionProbe() { ++*destroyed; }
};

// The continuation is discarded as soon as it is given, so nothing could resume the frame and it
// has to be destroyed with its probe.
Task<> neverResumed(int* destroyed) {
    DestructionProbe probe{destroyed};
    co_await suspendUntil<int>([](Continuation<int>) {});
}

Task<> sleepsLong(int* destroyed) {
    DestructionProbe probe{destroyed};
    co_await sleepFor(1000);
}

TEST(TaskTest, TasksThatCanNeverResumeAreDestroyed) {
    int destroyed = 0;
    {
        // The inner scope ends the queue's life before the last check, which shows that destroying
        // the queue also frees a task asleep in it.
        ManualMainQueue queue;
        spawn(queue, neverResumed(&destroyed));
        queue.runUntilIdle();
        EXPECT_EQ(destroyed, 1) << "its continuation was dropped";

        spawn(queue, sleepsLong(&destroyed));
        queue.runUntilIdle();
        EXPECT_EQ(destroyed, 1);
    }
    EXPECT_EQ(destroyed, 2) << "the queue's pending timer owned the sleeping task";
}

struct ThreadProbe {
    std::thread::id* destroyedOn;
    ~ThreadProbe() { *destroyedOn = std::this_thread::get_id(); }
};

// The order is fixed by two promises. The worker resumes the task and keeps its continuation, the
// main thread runs the task to its end, and then the worker lets go last. The frame must still be
// destroyed on the main thread, by a turn of the queue, and not on the worker.
TEST(TaskTest, ATaskFinishedWhileAWorkerStillHoldsItsContinuationIsDestroyedOnTheMainThread) {
    ManualMainQueue queue;
    std::thread::id destroyedOn;
    std::promise<void> resumed;
    std::promise<void> taskFinished;
    std::thread worker;
    auto task = [&]() -> Task<> {
        ThreadProbe probe{&destroyedOn};
        co_await suspendUntil<int>([&](Continuation<int> continuation) {
            worker = std::thread(
                [continuation, &resumed, finished = taskFinished.get_future()]() mutable {
                    continuation.resume(1);
                    resumed.set_value();
                    finished.wait();
                    // The worker's copy goes last.
                });
        });
    };
    spawn(queue, task());
    queue.runUntilIdle();
    // Makes sure the resumption is queued before the next turn; otherwise runUntilIdle could find
    // nothing to do.
    resumed.get_future().wait();
    queue.runUntilIdle();
    taskFinished.set_value();
    worker.join();
    // Gives the queue a turn after the worker has dropped its copy, for a destruction handed back
    // to the main thread. A frame never destroyed would leave destroyedOn at its default id, and
    // the check would fail.
    queue.runUntilIdle();
    EXPECT_EQ(destroyedOn, std::this_thread::get_id());
}

Task<> cancelledSleeperThatPostsOnDestruction(ManualMainQueue& queue, int& posted) {
    struct PostsWhenDestroyed {
        ManualMainQueue& queue;
        int& posted;
        ~PostsWhenDestroyed() {
            // Captures the counter itself and not `this`, because the guard is gone before the
            // posted work runs.
            queue.post([&p = posted] { ++p; });
        }
    } guard{queue, posted};
    co_await sleepFor(10);
}

TEST(TaskTest, DestroyingAFrameMayPostToTheQueueThatHeldIt) {
    int posted = 0;
    {
        ManualMainQueue queue;
        TaskHandle handle = spawn(queue, cancelledSleeperThatPostsOnDestruction(queue, posted));
        queue.runUntilIdle();
        // The cancelled task wakes, finishes and destroys its guard within the next runUntilIdle,
        // and that same call also runs the work the guard posts.
        handle.cancel();
        queue.runUntilIdle();
        EXPECT_TRUE(handle.isDone());
        EXPECT_EQ(posted, 1) << "the frame went with its resumption and its post ran";

        // This one is left asleep, so its guard is destroyed by the queue's own destructor.
        // `posted` is declared outside the scope and is still there to be checked.
        spawn(queue, cancelledSleeperThatPostsOnDestruction(queue, posted));
        queue.runUntilIdle();
    }
    EXPECT_EQ(posted, 1) << "posted while the queue was closing: dropped, not run";
}

}  // namespace
}  // namespace talvo
