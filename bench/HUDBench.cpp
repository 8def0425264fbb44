// The HUD on a real display (run it through tests/desktop/with-desktop.sh): what `show` costs
// once the panel is prewarmed, and what the panel costs while it animates.
//
// Usage: talvo_hud_bench [shows] [listening seconds]

#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQuickView>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/qt/QtHUD.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/qt/QtScreens.h"

namespace {

// Lets Qt's loop run (and sleep when it has nothing to do) for a while.
void spinFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace talvo;
    QApplication application(argc, argv);
    const int shows = argc > 1 ? std::atoi(argv[1]) : 100;
    const int listeningSeconds = argc > 2 ? std::atoi(argv[2]) : 10;

    Observable<HUDStatus> status{HUDStatus::listening()};
    Observable<bool> toolUse{false};
    Observable<std::optional<DictationCommand>> custom;
    Observable<float> level{0.4F};
    QtMainQueue queue;
    QtScreens screens;
    QtHUD hud(queue, {status, toolUse, custom, level}, screens);

    hud.prewarm();
    spinFor(400);  // past the prewarm's putting away

    std::vector<double> micros;
    for (int i = 0; i < shows; ++i) {
        const auto start = std::chrono::steady_clock::now();
        hud.show();
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
        spinFor(30);
        hud.hide();
        spinFor(10);
    }
    std::sort(micros.begin(), micros.end());
    std::printf("show after prewarm: median %.0f µs, max %.0f µs over %d shows\n",
                micros[micros.size() / 2], micros.back(), shows);

    hud.show();
    spinFor(500);
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    // The level moves as speech would, a few times a second.
    int step = 0;
    while (wall.elapsed() < listeningSeconds * 1000) {
        level = (step++ % 3) * 0.3F;
        spinFor(100);
    }
    const double share = (cpuSeconds() - cpu0) / (static_cast<double>(wall.elapsed()) / 1000.0);
    std::printf("listening HUD: %.1f %% of one core over %d s\n", share * 100, listeningSeconds);
    return 0;
}
