/*
 * Shows the real HUD panel on an X11 desktop and checks what it draws and how it behaves among
 * other windows. Tests change the observables the HUD was built on, let Qt's loop run until the
 * change is visible, then read pixels from the panel or the whole screen. Focus, click-through and
 * stacking are tested with a white window underneath and with xdotool, xwininfo and xprop, which
 * must be installed. Since drawing and window changes arrive late, checks poll with a time limit,
 * and screenshots are saved along the way.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QQuickItem>
#include <QQuickView>
#include <QRasterWindow>
#include <cmath>

#include "DesktopTesting.h"
#include "platform/qt/QtHUD.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/qt/QtScreens.h"

namespace talvo {
namespace {

// A window that keeps what reaches it: typed text and mouse presses.
class TargetWindow final : public QRasterWindow {
  public:
    QString typed;
    std::vector<QPoint> clicks;

  protected:
    void paintEvent(QPaintEvent*) override {
        // Plain white makes the window easy to tell from the dark panel in screenshots, by
        // lightness alone.
        QPainter(this).fillRect(QRect({}, size()), Qt::white);
    }
    void keyPressEvent(QKeyEvent* event) override { typed += event->text(); }
    void mousePressEvent(QMouseEvent* event) override {
        // Kept in screen coordinates, so that a click can be compared directly with the point
        // given to xdotool.
        clicks.push_back(event->globalPosition().toPoint());
    }
};

// What a command prints, once it has finished.
QString output(const QString& program, const QStringList& arguments) {
    // Waiting with spinUntil keeps Qt's events moving, so the test's own windows go on painting
    // while the tool runs. At the time limit, whatever has been printed so far is returned,
    // possibly nothing.
    QProcess process;
    process.start(program, arguments);
    spinUntil([&] { return process.state() == QProcess::NotRunning; });
    return QString::fromUtf8(process.readAllStandardOutput());
}

// A command still running at the time limit counts as failed, just like one that ends with a code
// other than 0.
bool runs(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return spinUntil([&] { return process.state() == QProcess::NotRunning; }) &&
           process.exitCode() == 0;
}

// The HUD is declared last because it is built from the observables, the queue and the screens
// above it, and it is destroyed before them.
class HUDWindowTest : public ::testing::Test {
  protected:
    // The defaults clear tool use and the custom command, so nothing from an earlier state colours
    // the next one.
    void set(HUDStatus status, bool toolUse = false,
             std::optional<DictationCommand> custom = std::nullopt) {
        hudStatus = std::move(status);
        toolUseHeld = toolUse;
        customHeld = std::move(custom);
    }
    // ARGB32 stores colours without multiplying them by their alpha, which is also how the
    // expected colours are written.
    QImage grab() { return hud.window()->grabWindow().convertToFormat(QImage::Format_ARGB32); }
    // A missing item gives a marker text, so the comparison fails with a readable message instead
    // of a crash.
    QString textOf(const char* objectName) {
        auto* item = hud.window()->rootObject()->findChild<QObject*>(objectName);
        return item != nullptr ? item->property("text").toString() : QString("<no item>");
    }
    // The pill's colour away from its text: the left padding, halfway down the pill.
    QColor pillPixel(const QImage& image, const char* pillName) {
        auto* pill = hud.window()->rootObject()->findChild<QQuickItem*>(pillName);
        // The point is 8 in from the pill's left edge, given in the pill's own coordinates.
        // Mapping it to the scene makes it a position in the grabbed window image.
        const QPointF at = pill->mapToScene(QPointF(8, pill->height() / 2));
        return image.pixelColor(static_cast<int>(at.x()), static_cast<int>(at.y()));
    }

    Observable<HUDStatus> hudStatus{HUDStatus::loadingProvider()};
    Observable<bool> toolUseHeld{false};
    Observable<std::optional<DictationCommand>> customHeld;
    Observable<float> audioLevel{0.3F};
    QtMainQueue queue;
    QtScreens screens;
    QtHUD hud{queue, {hudStatus, toolUseHeld, customHeld, audioLevel}, screens};
};

TEST_F(HUDWindowTest, EveryStateShowsItsTextOnItsColour) {
    // The fourth number is the alpha: 217 of 255 is about 85 percent opaque, 235 about 92 percent.
    const QColor black(0, 0, 0, 217);
    const QColor red(158, 26, 31, 235);
    const QColor amber(184, 107, 10, 235);
    struct Case {
        const char* name;
        HUDStatus status;
        bool toolUse;
        std::optional<DictationCommand> custom;
        const char* titleItem;
        QString title;
        QString subtitle;
        const char* pillItem;
        QColor pill;
    };
    const DictationCommand summarize{Uuid::random(), "Summarize", "Summarize this", "s"};
    // Recording states use the items "title" and "pill", the others "messageTitle" and
    // "messagePill", so each row names the items to read. Tool use or a custom command turns the
    // pill red, and it stays red for tool use while transcribing, even though the title no longer
    // mentions it. The row with listening(25) is the amber one.
    const Case cases[] = {
        {"listening", HUDStatus::listening(), false, {}, "title", "Listening…", "", "pill", black},
        {"listening-tool-use",
         HUDStatus::listening(),
         true,
         {},
         "title",
         "Tool use…",
         "",
         "pill",
         red},
        {"listening-command", HUDStatus::listening(), false, summarize, "title", "Summarize…", "",
         "pill", red},
        // Hands-free, its title on two lines; a recording near its limit, counting down.
        {"locked",
         HUDStatus::locked("Control+Alt", 42),
         false,
         {},
         "title",
         "Locked — press Control+Alt to finish",
         "",
         "pill",
         black},
        {"ending", HUDStatus::listening(25), false, {}, "title", "Listening…", "", "pill", amber},
        {"transcribing",
         HUDStatus::transcribing(),
         false,
         {},
         "title",
         "Transcribing…",
         "",
         "pill",
         black},
        {"transcribing-tool-use",
         HUDStatus::transcribing(),
         true,
         {},
         "title",
         "Transcribing…",
         "",
         "pill",
         red},
        {"connecting",
         HUDStatus::loadingProvider(),
         false,
         {},
         "messageTitle",
         "Connecting…",
         "",
         "messagePill",
         black},
        {"sign-in",
         HUDStatus::signInRequired(),
         false,
         {},
         "messageTitle",
         "Sign in to dictate",
         "Open the menu bar icon",
         "messagePill",
         black},
        {"not-ready",
         HUDStatus::providerNotReady("Sign in to use Talvo"),
         false,
         {},
         "messageTitle",
         "Not ready",
         "Sign in to use Talvo",
         "messagePill",
         black},
        {"error",
         HUDStatus::error("Transcribe failed"),
         false,
         {},
         "messageTitle",
         "Error",
         "Transcribe failed",
         "messagePill",
         black},
    };
    const QString folder = qEnvironmentVariable("TALVO_SCREENSHOTS", QDir::tempPath());
    // Saving an image does not create its folder, and the result of save() is not looked at, so
    // the folder is made first.
    QDir().mkpath(folder);
    for (const Case& c : cases) {
        set(c.status, c.toolUse, c.custom);
        hud.show();
        QImage image;
        // The colour animates for a fraction of a second: wait for the settled frame.
        const bool settled = spinUntil([&] {
            image = grab();
            const QColor pixel = pillPixel(image, c.pillItem);
            return std::abs(pixel.red() - c.pill.red()) <= 6 &&
                   std::abs(pixel.green() - c.pill.green()) <= 6 &&
                   std::abs(pixel.blue() - c.pill.blue()) <= 6 &&
                   std::abs(pixel.alpha() - c.pill.alpha()) <= 6;
        });
        image.save(folder + "/hud-" + c.name + ".png");
        EXPECT_TRUE(settled) << c.name << ": pill "
                             << pillPixel(image, c.pillItem).name(QColor::HexArgb).toStdString();
        EXPECT_EQ(textOf(c.titleItem).toStdString(), c.title.toStdString()) << c.name;
        // Only a row that expects a subtitle checks it; recording states have none.
        if (!c.subtitle.isEmpty()) {
            EXPECT_EQ(textOf("messageSubtitle").toStdString(), c.subtitle.toStdString()) << c.name;
        }
        // Hidden after each case, so the next show() starts from a panel that is away, as in real
        // use.
        hud.hide();
    }

    // The esc hint fades in once listening has gone on for a moment.
    set(HUDStatus::listening());
    hud.show();
    auto* hint = hud.window()->rootObject()->findChild<QQuickItem*>("escHint");
    // The hint appears only after a delay, so the wait has to cover that and the fade. An opacity
    // of exactly 1.0 marks the end of the animation.
    EXPECT_TRUE(spinUntil([&] { return hint->opacity() == 1.0; }, 3000));
    grab().save(folder + "/hud-listening-esc-hint.png");
}

TEST_F(HUDWindowTest, ItTakesNoFocusLetsInputThroughAndStaysAboveOnEveryDesktop) {
    TargetWindow target;
    // Covers the whole usable area, so wherever the panel goes, this window lies beneath it.
    target.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    target.show();
    target.requestActivate();
    // The later focus checks mean something only if this window had the focus before the panel
    // appeared.
    ASSERT_TRUE(spinUntil([&] { return QGuiApplication::focusWindow() == &target; }));

    set(HUDStatus::listening());
    // Showing straight after prewarming is the delicate order: the prewarm has a hide still
    // pending, and show() has to overrule it.
    hud.prewarm();
    hud.show();
    ASSERT_TRUE(spinUntil([&] { return hud.window()->isExposed(); }));
    // A condition that never holds turns spinUntil into a pause of 300 ms in which events are
    // still handled.
    spinUntil([] { return false; }, 300);  // past the prewarm's putting away, which must not
    EXPECT_TRUE(hud.window()->isVisible());
    EXPECT_EQ(QGuiApplication::focusWindow(), &target);

    // Where the panel goes: centred, its bottom 60 above the usable bottom.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = hud.window()->geometry();
    EXPECT_EQ(frame.center().x(), available.center().x());
    // QRect::bottom() is one less than top plus height, hence the + 1 on both sides. With a usable
    // area from 0 to a height of 1080, the panel's lower edge must be at 1080 - 60 = 1020.
    EXPECT_EQ(frame.bottom() + 1, available.bottom() + 1 - 60);

    // No compositing manager runs here: the panel is cut to what it draws, and around its
    // rounded pill the window below shows, not black.
    QImage over;
    // Two pixels inside the panel's rectangle, but outside the rounded corner of the pill.
    const QPoint corner = frame.topLeft() + QPoint(2, 2);
    EXPECT_TRUE(spinUntil([&] {
        // Window 0 stands for the whole screen, so this shows what the user would see, not just
        // what the panel has painted.
        over = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        return over.pixelColor(corner).lightness() > 200;
    })) << "corner lightness "
        << over.pixelColor(corner).lightness();
    // What fades in later is cut in as it appears.
    auto* hint = hud.window()->rootObject()->findChild<QQuickItem*>("escHint");
    ASSERT_TRUE(spinUntil([&] { return hint->opacity() == 1.0; }, 3000));
    // The hint's rectangle is in the panel's scene; adding the panel's top-left corner turns it
    // into screen coordinates.
    const QRect hintArea =
        hint->mapRectToScene(hint->boundingRect()).toRect().translated(frame.topLeft());
    // White from the window below has a lightness of 255, so a single pixel under 200 in this area
    // proves that the panel's shape has grown to include the hint.
    EXPECT_TRUE(spinUntil([&] {
        over = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        for (int y = hintArea.top(); y <= hintArea.bottom(); ++y) {
            for (int x = hintArea.left(); x <= hintArea.right(); ++x) {
                if (over.pixelColor(x, y).lightness() < 200) {
                    return true;
                }
            }
        }
        return false;
    })) << "the esc hint is on screen";
    over.copy(frame.adjusted(-40, -40, 40, 40))
        .save(qEnvironmentVariable("TALVO_SCREENSHOTS", QDir::tempPath()) +
              "/hud-over-a-window.png");

    // Typed keys still reach the focused window; a click on the panel lands on the window below.
    ASSERT_TRUE(runs("xdotool", {"type", "--delay", "20", "abc"}));
    EXPECT_TRUE(spinUntil([&] { return target.typed == "abc"; })) << target.typed.toStdString();
    const QPoint middle = frame.center();
    ASSERT_TRUE(runs("xdotool", {"mousemove", QString::number(middle.x()),
                                 QString::number(middle.y()), "click", "1"}));
    EXPECT_TRUE(spinUntil([&] { return !target.clicks.empty(); }));
    // The check above does not end the test when it fails, and back() on an empty vector is
    // undefined.
    if (!target.clicks.empty()) {
        EXPECT_EQ(target.clicks.back(), middle);
    }
    EXPECT_EQ(QGuiApplication::focusWindow(), &target);

    // Read back from the X server: outside the window manager's reach (so above every managed
    // window, on every desktop, in no taskbar), and asking never to be focused.
    const QString id = QString::number(hud.window()->winId());
    const QString attributes = output("xwininfo", {"-id", id});
    EXPECT_TRUE(attributes.contains("Override Redirect State: yes")) << attributes.toStdString();
    EXPECT_TRUE(output("xprop", {"-id", id, "WM_HINTS"})
                    .contains("Client accepts input or input focus: False"));

    // Raising the window below, or moving to another desktop, leaves the panel on screen.
    target.raise();
    // If the desktop cannot be switched, only the pause is skipped; the checks below still cover
    // the raise.
    if (runs("xdotool", {"set_desktop", "1"})) {
        spinUntil([] { return false; }, 200);
    }
    EXPECT_TRUE(output("xwininfo", {"-id", id}).contains("Map State: IsViewable"));
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const QColor pill = screen.pixelColor(frame.left() + 16, frame.center().y());
    // Even blended over white, black with an alpha of 217 would come to 255 - 217 = 38, just under
    // the limit, while the bare window would give 255.
    EXPECT_LT(pill.lightness(), 40) << "the dark pill, not the white window below";
}

// Prewarming builds the window where nobody can see it and hides it again by itself. The opacity
// must be back at 1.0 afterwards, or a later show() would bring up a panel that cannot be seen
// properly.
TEST_F(HUDWindowTest, PrewarmBuildsThePanelOffScreenAndPutsItAway) {
    hud.prewarm();
    ASSERT_NE(hud.window(), nullptr);
    EXPECT_LT(hud.window()->x(), -10000);
    EXPECT_TRUE(spinUntil([&] { return !hud.window()->isVisible(); }, 2000));
    EXPECT_EQ(hud.window()->opacity(), 1.0);
}

}  // namespace
}  // namespace talvo

// Windows need the application object, so it is made before any test runs. It takes the options Qt
// knows out of argv, and GoogleTest reads what is left.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
