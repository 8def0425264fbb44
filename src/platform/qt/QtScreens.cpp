/*
 * Answers each question about the screens and the pointer by asking Qt anew, keeping no state, and
 * converts Qt's integer rectangles and points to doubles.
 */
#include "platform/qt/QtScreens.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace talvo {

namespace {

Rect rect(const QRect& r) {
    return {static_cast<double>(r.x()), static_cast<double>(r.y()), static_cast<double>(r.width()),
            static_cast<double>(r.height())};
}

}  // namespace

std::vector<ScreenInfo> QtScreens::screens() const {
    std::vector<ScreenInfo> infos;
    for (QScreen* screen : QGuiApplication::screens()) {
        infos.push_back({rect(screen->geometry()), rect(screen->availableGeometry()),
                         screen->devicePixelRatio()});
    }
    return infos;
}

std::optional<Point> QtScreens::pointer() const {
    const QPoint at = QCursor::pos();
    return Point{static_cast<double>(at.x()), static_cast<double>(at.y())};
}

std::optional<std::size_t> QtScreens::primary() const {
    const QList<QScreen*> all = QGuiApplication::screens();
    // The index counts in the same Qt list that `screens` walks, so it fits that result while the
    // screens stay the same. With no primary screen `indexOf` gives -1, which becomes none.
    const qsizetype index = all.indexOf(QGuiApplication::primaryScreen());
    return index < 0 ? std::nullopt : std::optional(static_cast<std::size_t>(index));
}

}  // namespace talvo
