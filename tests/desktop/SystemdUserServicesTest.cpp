/*
 * Checks that SystemdUserServices asks systemd's user manager over D-Bus and passes on its answers
 * and errors. A fake manager takes the well-known name on the session bus, and ask sends both
 * questions for a unit and waits for both callbacks. The first test gives the name up at its end,
 * because the second depends on nobody owning it. main refuses to run without a session bus.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QTest>

#include "platform/qt/SystemdUserServices.h"

// systemd's user manager as far as Talvo uses it, on the session bus of the test's own
// dbus-run-session: the units it has, and the starts it was asked for.
class FakeManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.systemd1.Manager")

  public:
    QStringList units;
    QStringList starts;

  public Q_SLOTS:
    QString GetUnitFileState(const QString& unit) {
        if (!units.contains(unit)) {
            // The error goes out as the reply, so the empty value returned below is never sent.
            sendErrorReply("org.freedesktop.systemd1.NoSuchUnit", "Unit " + unit + " not found.");
            return {};
        }
        // A unit that exists but is disabled has to count as installed, as the first test expects.
        return "disabled";
    }
    QDBusObjectPath StartUnit(const QString& unit, const QString& mode) {
        if (!units.contains(unit)) {
            sendErrorReply("org.freedesktop.systemd1.NoSuchUnit", "Unit " + unit + " not found.");
            return {};
        }
        // Unit and mode are kept as one string, so a test can compare both at once.
        starts << unit + " " + mode;
        return QDBusObjectPath("/org/freedesktop/systemd1/job/7");
    }
};

namespace talvo {
namespace {

struct Answers {
    // Empty until the callback has run, which keeps "no answer yet" apart from the answer false.
    std::optional<bool> installed;
    std::optional<Expected<Done>> started;
};

Answers ask(SystemdUserServices& services, const std::string& unit) {
    Answers answers;
    services.isInstalled(unit, [&](bool known) { answers.installed = known; });
    services.start(unit, [&](Expected<Done> outcome) { answers.started = std::move(outcome); });
    // The condition asks whether both answers have arrived, not what they say. Waiting also runs
    // the event loop that serves the fake manager, since it lives on this same thread.
    EXPECT_TRUE(QTest::qWaitFor([&] { return answers.installed && answers.started; }, 5000));
    return answers;
}

TEST(SystemdUserServicesTest, AsksTheManagerOnTheSessionBus) {
    // A named connection of its own makes the fake a separate peer on the bus.
    QDBusConnection managerSide =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake");
    FakeManager manager;
    manager.units << "talvo-server.service";
    // The object is in place before the name is taken, so whoever finds the name finds the manager
    // behind it.
    ASSERT_TRUE(managerSide.registerObject("/org/freedesktop/systemd1", &manager,
                                           QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(managerSide.registerService("org.freedesktop.systemd1"));
    SystemdUserServices services;

    const Answers known = ask(services, "talvo-server.service");
    EXPECT_EQ(known.installed, true);
    EXPECT_TRUE(known.started && known.started->ok());
    // Exactly one start: asking for the unit's state must not start it.
    EXPECT_EQ(manager.starts, QStringList{"talvo-server.service replace"});

    const Answers unknown = ask(services, "other.service");
    EXPECT_EQ(unknown.installed, false);
    ASSERT_TRUE(unknown.started && !unknown.started->ok());
    // The words come from the fake's error reply, so this shows the manager's message reaching the
    // caller.
    EXPECT_NE(unknown.started->error().description.find("not found"), std::string::npos);

    managerSide.unregisterService("org.freedesktop.systemd1");
    QDBusConnection::disconnectFromBus("fake");
}

TEST(SystemdUserServicesTest, NoManagerOnTheBusMeansNothingIsInstalled) {
    SystemdUserServices services;
    const Answers answers = ask(services, "talvo-server.service");
    // With no owner for the name, the question is still answered, with false, and the start with
    // an error.
    EXPECT_EQ(answers.installed, false);
    ASSERT_TRUE(answers.started && !answers.started->ok());
}

}  // namespace
}  // namespace talvo

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Checked before any test, so a missing bus gives one clear message and not a failure in each
    // test.
    if (!QDBusConnection::sessionBus().isConnected()) {
        std::fprintf(stderr, "no session bus: run under dbus-run-session\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}

#include "SystemdUserServicesTest.moc"
