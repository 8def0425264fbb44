#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QTest>
#include <mutex>
#include <vector>

#include "app/TextInjector.h"
#include "input/HotkeyPorts.h"
#include "input/KeyCodes.h"
#include "platform/wayland/PortalRemoteDesktop.h"
#include "platform/wayland/PortalShortcuts.h"

namespace talvo {
namespace {

const KeyCode kKeyCodeE = *keyCodeForCharacter('e');

// The stand-in portal on the test's own session bus, told what to do on its standard input; what
// it was asked for is its standard output, a line a call.
class StandInPortal {
  public:
    StandInPortal() {
        portal_.setProgram("/usr/bin/python3");
        portal_.setArguments({TALVO_STAND_IN_PORTAL});
        portal_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        portal_.start();
        // The portal is on the bus only from this line on. A timeout is recorded as a failure but
        // does not end the test, as a constructor cannot use the ASSERT forms.
        EXPECT_TRUE(waitFor("ready"));
    }
    ~StandInPortal() { stop(); }
    // The portal leaves the bus, as one that restarts.
    void stop() {
        // Also reached a second time, from the destructor, after a test stopped the portal itself;
        // by then no process is running and both calls return at once.
        portal_.terminate();
        portal_.waitForFinished(5000);
    }
    void tell(const char* command) {
        portal_.write(QByteArray(command) + "\n");
        portal_.waitForBytesWritten(1000);
    }
    // Waits until the portal logged `line`, the events of the application's loop going on.
    bool waitFor(const QString& line) {
        // Compares whole lines over the full history: a line logged earlier satisfies it at once,
        // while "BindShortcuts dictate,dictate-assistant,cancel" is not met by the one that goes
        // on with ",key-e".
        return QTest::qWaitFor([&] { return lines().contains(line); }, 10000);
    }
    // What it logged so far.
    QStringList lines() {
        // Takes complete lines only; a half-received one stays buffered for the next call.
        while (portal_.canReadLine()) {
            lines_ << QString::fromUtf8(portal_.readLine()).trimmed();
        }
        return lines_;
    }

  private:
    QProcess portal_;
    QStringList lines_;
};

// What the shortcuts report, in the order they came.
struct Heard {
    std::mutex lock;
    std::vector<std::string> events;
    void add(std::string event) {
        std::lock_guard guard(lock);
        events.push_back(std::move(event));
    }
    std::vector<std::string> taken() {
        std::lock_guard guard(lock);
        return std::exchange(events, {});
    }
};

TEST(PortalTest, TheShortcutsBoundByThePortalDriveTheChordAndItsLetters) {
    StandInPortal portal;
    PortalShortcuts shortcuts;
    ASSERT_TRUE(shortcuts.available());
    int boundChanges = 0;
    shortcuts.setBoundHandler([&] { ++boundChanges; });
    Heard heard;
    // This listener and the tap below write to the same list, so the order between the two is
    // checked as well.
    const auto token = shortcuts.add([&](const ModifierEvent& event) {
        heard.add(event.kind == InputKind::modifier ? "flags " + std::to_string(event.flags)
                                                    : "key " + std::to_string(event.keyCode));
    });
    ASSERT_TRUE(token.has_value());
    auto tap = shortcuts.create([&](KeyEventType type, std::uint64_t, KeyCode keyCode) {
        heard.add((type == KeyEventType::keyDown ? "down " : "up ") + std::to_string(keyCode));
        return TapVerdict::letThrough;
    });
    tap->enable();

    shortcuts.bind({kKeyCodeE});
    ASSERT_TRUE(portal.waitFor("BindShortcuts dictate,dictate-assistant,cancel,key-e"));
    // A desktop that repeats the activation of a held shortcut tells nothing new.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shortcuts.bound(); }, 10000));
    EXPECT_EQ(boundChanges, 1);

    const std::string controlAlt = std::to_string(kModifierControl | kModifierOption);
    portal.tell("press dictate");
    portal.tell("press dictate");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !heard.events.empty(); }, 10000));
    portal.tell("press key-e");
    portal.tell("release key-e");
    portal.tell("release dictate");
    // Seven in all: two flag changes for the press, three events for the letter, two flag changes
    // for the release. The repeated press adds none.
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.events.size() >= 7; }, 10000));
    const std::string e = std::to_string(kKeyCodeE);
    EXPECT_EQ(heard.taken(),
              (std::vector<std::string>{"flags " + std::to_string(kModifierControl),
                                        "flags " + controlAlt, "key " + e, "down " + e, "up " + e,
                                        "flags " + std::to_string(kModifierControl), "flags 0"}));

    // The desktop ends the session: the shortcuts are gone until bound again.
    portal.tell("close");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shortcuts.bound(); }, 10000));
    portal.tell("deny");
    shortcuts.bind({});
    ASSERT_TRUE(portal.waitFor("BindShortcuts dictate,dictate-assistant,cancel"));
    // A refusal changes no state to wait for, so the answer gets a fixed time to arrive.
    QTest::qWait(200);
    EXPECT_FALSE(shortcuts.bound()) << "the user refused them";
    // The listener refers to heard, which is destroyed before shortcuts, so it is taken out while
    // both exist.
    shortcuts.remove(*token);
}

TEST(PortalTest, APortalThatLeavesTheBusTakesTheShortcutsAndThePasteWithIt) {
    StandInPortal portal;
    PortalShortcuts shortcuts;
    PortalRemoteDesktop remote;
    shortcuts.bind({});
    remote.start();
    // Both have to be up first, or the check after the stop would pass without anything having
    // been lost.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shortcuts.bound() && remote.allowed(); }, 10000));
    portal.stop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shortcuts.bound() && !remote.allowed(); }, 10000));
}

TEST(PortalTest, ThePasteKeystrokeGoesAsKeysymsOnceTheUserAllowedIt) {
    StandInPortal portal;
    PortalRemoteDesktop remote;
    ASSERT_TRUE(remote.available());
    EXPECT_FALSE(remote.postKeystroke(kKeyCodeV, TextInjector::kCommandFlag))
        << "nothing is sent before the user allowed it";

    portal.tell("deny");
    remote.start();
    ASSERT_TRUE(portal.waitFor("Start"));
    QTest::qWait(200);
    EXPECT_FALSE(remote.allowed());

    int changes = 0;
    // Set after the refusal, so the count covers the second request alone.
    remote.setAllowedHandler([&] { ++changes; });
    remote.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return remote.allowed(); }, 10000));
    EXPECT_EQ(changes, 1);
    ASSERT_TRUE(remote.postKeystroke(kKeyCodeV, TextInjector::kCommandFlag | kModifierShift));
    ASSERT_TRUE(portal.waitFor("NotifyKeyboardKeysym 65505 0"));
    QStringList keys = portal.lines().filter("NotifyKeyboardKeysym");
    // The modifiers go down before the letter and come up after it in reverse order; the last
    // number is 1 for a press and 0 for a release.
    EXPECT_EQ(keys, (QStringList{"NotifyKeyboardKeysym 65507 1", "NotifyKeyboardKeysym 65505 1",
                                 "NotifyKeyboardKeysym 118 1", "NotifyKeyboardKeysym 118 0",
                                 "NotifyKeyboardKeysym 65505 0", "NotifyKeyboardKeysym 65507 0"}));
    EXPECT_FALSE(remote.postKeystroke(kKeyCodeE, TextInjector::kCommandFlag))
        << "only the paste's keys";

    portal.tell("close");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !remote.allowed(); }, 10000));
    EXPECT_FALSE(remote.postKeystroke(kKeyCodeV, TextInjector::kCommandFlag));
}

TEST(PortalTest, WithoutAPortalNothingIsOffered) {
    EXPECT_FALSE(PortalShortcuts().available());
    EXPECT_FALSE(PortalRemoteDesktop().available());
}

}  // namespace
}  // namespace talvo
