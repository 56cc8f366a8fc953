// The screen saver and screen lock triggers and the one-instance rule, over a private D-Bus
// bus on which the test plays the desktop: it sends the real signals.
#include "AppTestSupport.h"
#include "PrivateBus.h"

#include "MainWindow.h"
#include "PreferencesWindow.h"
#include "ScreenLockWatcher.h"
#include "SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QPushButton>
#include <QSignalSpy>

#include <thread>

#include <unistd.h>

using namespace apptest;

namespace {

const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");

// logind's manager as far as the watcher asks it: which session this process belongs to.
class FakeLoginManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    uint askedPid = 0;
public Q_SLOTS:
    QDBusObjectPath GetSessionByPID(uint pid)
    {
        askedPid = pid;
        return QDBusObjectPath(kSessionPath);
    }
};

// Counts the marker signals that reached the application's connection.
class Marker : public QObject
{
    Q_OBJECT
public:
    int count = 0;
public Q_SLOTS:
    void arrived() { ++count; }
};

class TriggerTest : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
        desktop = bus.connect(QStringLiteral("desktop"));
        ASSERT_TRUE(desktop.isConnected());
        ASSERT_TRUE(desktop.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(desktop.registerService(QStringLiteral("org.freedesktop.login1")));
        app = bus.connect(QStringLiteral("app"));
        app.connect(QString(), QStringLiteral("/test/marker"), QStringLiteral("test.Marker"), QStringLiteral("Sync"), &marker,
                    SLOT(arrived()));
        ASSERT_TRUE(app.isConnected());

        makeDelegate();
        settings().setObject(QStringList{"~/Mail"}, QStringLiteral("foldersToScan"));
        settings().setObject(makeFolder(QStringLiteral("Archive")), QStringLiteral("destination"));
        // The same bus stands for the session bus and the system bus.
        watcher = std::make_unique<ScreenLockWatcher>(app, app);
        delegate->watchScreen(watcher.get());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !watcher->sessionPath().isEmpty(); }, 10000));
    }

    void TearDown() override
    {
        watcher.reset();
        AppTest::TearDown();
    }

    void send(const QString &path, const QString &interface, const QString &name, const QVariantList &arguments = {})
    {
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
        signal.setArguments(arguments);
        ASSERT_TRUE(desktop.send(signal));
    }
    // Lets every signal sent so far arrive: the desktop's signals reach the application in the
    // order they were sent, so once a marker sent after them has arrived, so have they.
    void settle()
    {
        const int before = marker.count;
        send(QStringLiteral("/test/marker"), QStringLiteral("test.Marker"), QStringLiteral("Sync"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return marker.count > before; }, 10000));
    }
    bool waitForRenders(size_t n)
    {
        return QTest::qWaitFor([&] { return runs->renders.size() >= n; }, 5000);
    }

    PrivateBus bus;
    FakeLoginManager manager;
    QDBusConnection desktop{QString()};
    QDBusConnection app{QString()};
    std::unique_ptr<ScreenLockWatcher> watcher;
    Marker marker;
};

} // namespace

TEST_F(TriggerTest, TheWatcherFindsThisProcesssLoginSession)
{
    EXPECT_EQ(watcher->sessionPath(), kSessionPath);
    EXPECT_EQ(manager.askedPid, uint(::getpid()));
}

TEST_F(TriggerTest, LockStartsAFolderRunAndUnlockActsAsTheStartStopButton)
{
    settings().setBool(true, QStringLiteral("archiveAtScreenlock"));
    send(kSessionPath, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock"));
    ASSERT_TRUE(waitForRenders(1));
    EXPECT_EQ(runs->renders[0].folders, QStringList{"~/Mail"});
    EXPECT_EQ(runs->renders[0].destination, home() + "/Archive/WQ2");
    EXPECT_TRUE(runs->renders[0].skipDuplicates);

    // The run is still going (the button reads Stop): unlocking stops it.
    runs->queueCount = 1;
    delegate->updateButtonState();
    send(kSessionPath, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Unlock"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs->cancels == 1; }, 5000));
    EXPECT_EQ(runs->renders.size(), 1u);

    // The run had ended (the button reads Start): unlocking starts a new one.
    delegate->updateButtonState();
    send(kSessionPath, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Unlock"));
    ASSERT_TRUE(waitForRenders(2));
}

TEST_F(TriggerTest, OtherSessionsAndSettingsOffDoNothing)
{
    settings().setBool(true, QStringLiteral("archiveAtScreenlock"));
    send(QStringLiteral("/org/freedesktop/login1/session/_32"), QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock"));
    settle();
    EXPECT_TRUE(runs->renders.empty()) << "another user's session";

    settings().setBool(false, QStringLiteral("archiveAtScreenlock"));
    send(kSessionPath, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock"));
    send(kSessionPath, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Unlock"));
    send(QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"), {true});
    send(QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"), {false});
    settle();
    EXPECT_TRUE(runs->renders.empty());
    EXPECT_EQ(runs->cancels, 0);
    EXPECT_TRUE(delegate->openChoosers().isEmpty());
    EXPECT_FALSE(delegate->prefsWindow()->isVisible());
}

TEST_F(TriggerTest, ScreenSaverOfEitherDesktopStartsAndStops)
{
    settings().setBool(true, QStringLiteral("archiveAtScreensaver"));
    struct Case
    {
        QString path;
        QString interface;
    };
    const Case cases[] = {
        {QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver")},
        {QStringLiteral("/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver")},
        {QStringLiteral("/org/gnome/ScreenSaver"), QStringLiteral("org.gnome.ScreenSaver")},
    };
    size_t expected = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        send(c.path, c.interface, QStringLiteral("ActiveChanged"), {true});
        ASSERT_TRUE(waitForRenders(++expected));
        // The saver stops while its run is still going: the run is stopped.
        runs->queueCount = 1;
        delegate->updateButtonState();
        const int cancels = runs->cancels;
        send(c.path, c.interface, QStringLiteral("ActiveChanged"), {false});
        ASSERT_TRUE(QTest::qWaitFor([&] { return runs->cancels == cancels + 1; }, 5000));
        delegate->updateButtonState();
    }
    // The lock setting is off: the lock does nothing.
    send(kSessionPath, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock"));
    settle();
    EXPECT_EQ(runs->renders.size(), expected);
}

TEST_F(TriggerTest, ATriggerWithoutSourcesDoesNothingAndUnlockWithoutSourcesShowsThePreferences)
{
    settings().setBool(true, QStringLiteral("archiveAtScreenlock"));
    settings().setObject(QStringList(), QStringLiteral("foldersToScan"));
    send(kSessionPath, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock"));
    settle();
    EXPECT_TRUE(runs->renders.empty());
    EXPECT_TRUE(delegate->messagesForUser().isEmpty()) << "and reports nothing";
    send(kSessionPath, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Unlock"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->prefsWindow()->isVisible(); }, 5000))
        << "unlock is a press of the button";
}

// ---- One instance per session ----

TEST(SingleInstanceTest, ALaterStartHandsItsFilesOrAReopenToTheFirst)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    SingleInstance first;
    ASSERT_EQ(first.start(bus.connect(QStringLiteral("first")), {}), SingleInstance::Role::Primary);
    QSignalSpy opened(&first, &SingleInstance::openFilesRequested);
    QSignalSpy reopened(&first, &SingleInstance::reopenRequested);

    // The later start blocks on its call while the first one serves it: it runs beside us.
    QStringList handed;
    SingleInstance::Role role{};
    std::thread later([&] {
        SingleInstance second;
        role = second.start(bus.connect(QStringLiteral("second")), {QStringLiteral("/tmp/a.eml"), QStringLiteral("/tmp/b c.emlx")});
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() == 1; }, 10000));
    later.join();
    EXPECT_EQ(role, SingleInstance::Role::HandedOver);
    EXPECT_EQ(opened[0][0].toStringList(), (QStringList{"/tmp/a.eml", "/tmp/b c.emlx"}));

    std::thread third([&] {
        SingleInstance another;
        role = another.start(bus.connect(QStringLiteral("third")), {});
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return reopened.size() == 1; }, 10000));
    third.join();
    EXPECT_EQ(role, SingleInstance::Role::HandedOver);
}

TEST(SingleInstanceTest, WithoutASessionBusItRunsOnItsOwn)
{
    SingleInstance alone;
    EXPECT_EQ(alone.start(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none")), {}),
              SingleInstance::Role::Alone);
    QDBusConnection::disconnectFromBus(QStringLiteral("none"));
}

#include "test_dbus.moc"
