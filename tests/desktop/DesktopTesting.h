#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

namespace talvo {

// Runs Qt's loop until `done` or a real-time limit.
inline bool spinUntil(const std::function<bool()>& done, int limitMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

}  // namespace talvo
