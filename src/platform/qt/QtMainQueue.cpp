#include "platform/qt/QtMainQueue.h"

#include <QMetaObject>
#include <algorithm>
#include <cmath>

namespace talvo {

QtMainQueue::QtMainQueue() {
    timer_.setSingleShot(true);
    // Delays are the product's thresholds (0.15 s holds, 0.3 s restores): no coarse timers.
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { drain(); });
}

QtMainQueue::~QtMainQueue() {
    timer_.stop();
}

WorkItem QtMainQueue::add(double due, double repeatSeconds, std::function<void()> work) {
    WorkItem item = core_.add(due, repeatSeconds, std::move(work));
    wake();
    return item;
}

void QtMainQueue::post(std::function<void()> work) {
    add(now(), 0, std::move(work));
}

WorkItem QtMainQueue::postAfter(double seconds, std::function<void()> work) {
    return add(now() + seconds, 0, std::move(work));
}

RepeatingTimer QtMainQueue::scheduleRepeating(double intervalSeconds, std::function<void()> work) {
    return RepeatingTimer(add(now() + intervalSeconds, intervalSeconds, std::move(work)));
}

void QtMainQueue::wake() {
    if (wakePending_.exchange(true)) {
        return;
    }
    // Thread-safe: the call is queued to the thread this object lives on.
    QMetaObject::invokeMethod(
        this,
        [this] {
            wakePending_ = false;
            drain();
        },
        Qt::QueuedConnection);
}

void QtMainQueue::drain() {
    // Reentrant: work that spins a nested loop (a modal dialog, a menu) gets there again through
    // the timer or a wake-up, and that inner drain runs what comes due meanwhile.
    while (auto entry = core_.popDue(now())) {
        core_.run(std::move(*entry), now());
    }
    if (const std::optional<double> next = core_.nextDue()) {
        // Capped so that a far-off entry cannot overflow the timer's milliseconds.
        const double waitMs = std::clamp((*next - now()) * 1000.0, 0.0, 3'600'000.0);
        timer_.start(static_cast<int>(std::ceil(waitMs)));
    } else {
        timer_.stop();
    }
}

}  // namespace talvo
