/*
 * Checks how Observable and Signal deliver values and how a Subscription ends delivery. An
 * Observable calls a new observer with its current value first, while a Signal has no stored value
 * and passes on what is emitted. Observers are called directly unless a queue is given in the
 * options.
 */
#include <gtest/gtest.h>

#include <vector>

#include "runtime/ManualMainQueue.h"
#include "runtime/Observable.h"

namespace talvo {
namespace {

TEST(ObservableTest, AnObserverGetsTheCurrentValueThenEveryAssignment) {
    Observable<int> value(1);
    std::vector<int> seen;
    Subscription subscription = value.observe([&](const int& v) { seen.push_back(v); });
    value = 2;
    // Assigning an equal value still notifies, which is why 2 appears twice.
    value = 2;
    value.set(3);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 2, 3}));
    EXPECT_EQ(value.get(), 3);
}

TEST(ObservableTest, ChangesOnlySkipsEqualValues) {
    Observable<int> value(1);
    std::vector<int> seen;
    Subscription subscription =
        value.observe([&](const int& v) { seen.push_back(v); }, {.changesOnly = true});
    // Equal to the initial 1 already delivered, so it is skipped. The last assignment of 1 is
    // delivered because the value before it was 2.
    value = 1;
    value = 2;
    value = 2;
    value = 1;
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 1}));
}

TEST(ObservableTest, QueuedDeliveryCarriesEachValueAndStopsWithTheSubscription) {
    ManualMainQueue queue;
    Observable<int> value(1);
    std::vector<int> seen;
    Subscription subscription =
        value.observe([&](const int& v) { seen.push_back(v); }, {.queue = &queue});
    // With a queue even the initial value waits for a turn. Both then arrive with the values they
    // had when sent, 1 and 2, not the latest value twice.
    value = 2;
    EXPECT_TRUE(seen.empty());
    queue.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));

    value = 3;
    // Cancelled after 3 was queued but before the queue turned, so delivery must check the
    // subscription when it runs.
    subscription.cancel();
    queue.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<int>{1, 2})) << "nothing after the subscription ended";
}

TEST(ObservableTest, ObserversMayEndSubscriptionsWhileBeingNotified) {
    Observable<int> value(0);
    std::vector<std::string> seen;
    // Declared ahead of `first`, whose callback captures it.
    Subscription second;
    // The callback already runs with 0 during this call, before `first` has its value; the test
    // for 1 keeps it from touching `first` that early. At 1 it cancels the other observer, which
    // must then miss the notification in progress, and itself while it is running.
    Subscription first = value.observe([&](const int& v) {
        seen.push_back("first " + std::to_string(v));
        if (v == 1) {
            second.cancel();
            first.cancel();
        }
    });
    second = value.observe([&](const int& v) { seen.push_back("second " + std::to_string(v)); });
    value = 1;
    value = 2;
    EXPECT_EQ(seen, (std::vector<std::string>{"first 0", "second 0", "first 1"}));
}

TEST(SignalTest, ConnectedHandlersRunOnEachEmitUntilDisconnected) {
    Signal<int> signal;
    std::vector<int> seen;
    Subscription subscription = signal.connect([&](const int& v) { seen.push_back(v); });
    signal.emit(4);
    signal.emit(5);
    // Replacing the subscription with an empty one destroys the old connection, which has the same
    // effect as cancel().
    subscription = Subscription();
    signal.emit(6);
    EXPECT_EQ(seen, (std::vector<int>{4, 5}));
}

}  // namespace
}  // namespace talvo
