// The screen saver and screen lock triggers and the one-instance rule, over a private D-Bus
// bus on which the test plays the desktop: it sends the real signals.
#include "AppTestSupport.h"
#include "PrivateBus.h"

#include "MainWindow.h"
#include "PreferencesWindow.h"
#include "SearchWindow.h"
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

// This user's login session as far as the watcher reads it: its LockedHint property.
class FakeLoginSession : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool LockedHint READ lockedHint)
public:
    bool lockedHint()
    {
        ++reads;
        return locked;
    }
    bool locked = false;
    int reads = 0;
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
        ASSERT_TRUE(desktop.registerObject(kSessionPath, &session, QDBusConnection::ExportAllProperties));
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
        // The watcher reads where the lock stands when it starts watching (the tests of the
        // lock look at what it then makes of the changes).
        (void)QTest::qWaitFor([&] { return session.reads > 0; }, 5000);
        settle();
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
    // What a desktop that locks the screen itself does: it sets the session's LockedHint.
    void sendLockedHint(bool locked, const QString &path = kSessionPath,
                        const QString &interface = QStringLiteral("org.freedesktop.login1.Session"))
    {
        send(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
             {interface, QVariantMap{{QStringLiteral("LockedHint"), locked}}, QStringList()});
    }
    bool waitForRenders(size_t n)
    {
        return QTest::qWaitFor([&] { return runs->renders.size() >= n; }, 5000);
    }

    PrivateBus bus;
    FakeLoginManager manager;
    FakeLoginSession session;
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

TEST_F(TriggerTest, LockedHintChangesLockAndUnlockOncePerChange)
{
    settings().setBool(true, QStringLiteral("archiveAtScreenlock"));
    // The desktop locks the screen itself: a folder run starts, once.
    sendLockedHint(true);
    ASSERT_TRUE(waitForRenders(1));
    sendLockedHint(true);
    settle();
    EXPECT_EQ(runs->renders.size(), 1u) << "the same lock again is no change";

    // It unlocks while the run is going: the run is stopped, once.
    runs->queueCount = 1;
    delegate->updateButtonState();
    sendLockedHint(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs->cancels == 1; }, 5000));
    sendLockedHint(false);
    settle();
    EXPECT_EQ(runs->cancels, 1);
    EXPECT_EQ(runs->renders.size(), 1u);

    // logind's Lock and the LockedHint the locker then sets are one lock; Unlock likewise.
    delegate->updateButtonState();
    send(kSessionPath, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock"));
    sendLockedHint(true);
    ASSERT_TRUE(waitForRenders(2));
    settle();
    EXPECT_EQ(runs->renders.size(), 2u);
    runs->queueCount = 1;
    delegate->updateButtonState();
    send(kSessionPath, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Unlock"));
    sendLockedHint(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs->cancels == 2; }, 5000));
    settle();
    EXPECT_EQ(runs->cancels, 2);
    EXPECT_EQ(runs->renders.size(), 2u);

    // Other sessions and other interfaces' properties are not this lock.
    sendLockedHint(true, QStringLiteral("/org/freedesktop/login1/session/_32"));
    sendLockedHint(true, kSessionPath, QStringLiteral("org.freedesktop.login1.User"));
    settle();
    EXPECT_EQ(runs->renders.size(), 2u);
}

class LockedAtStartTest : public TriggerTest
{
protected:
    void SetUp() override
    {
        session.locked = true;
        TriggerTest::SetUp();
    }
};

TEST_F(LockedAtStartTest, TheLockFoundAtStartIsNoChangeAndItsEndIsAnUnlock)
{
    settings().setBool(true, QStringLiteral("archiveAtScreenlock"));
    sendLockedHint(true);
    settle();
    EXPECT_TRUE(runs->renders.empty()) << "the screen was locked already";
    sendLockedHint(false);
    ASSERT_TRUE(waitForRenders(1)) << "unlocking acts as the start/stop button (it reads Start)";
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

TEST_F(AppTest, ALaterStartShowsTheClosedMainWindowBesideAnOpenSearchWindow)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    QuillmoorAppDelegate &d = makeDelegate();
    settings().setObject(makeFolder(QStringLiteral("Archive")), QStringLiteral("destination"));
    SingleInstance first;
    ASSERT_EQ(first.start(bus.connect(QStringLiteral("first")), {}), SingleInstance::Role::Primary);
    d.listenToOtherStarts(&first);
    d.applicationDidFinishLaunching();
    d.window()->show();
    d.newSearchWindow();
    d.window()->close();
    ASSERT_TRUE(d.searchWindows().front()->isVisible());
    ASSERT_FALSE(d.window()->isVisible());

    // The desktop entry or `quillmoor` without files: a reopen.
    SingleInstance::Role role{};
    std::thread later([&] {
        SingleInstance second;
        role = second.start(bus.connect(QStringLiteral("second")), {});
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.window()->isVisible(); }, 10000));
    later.join();
    EXPECT_EQ(role, SingleInstance::Role::HandedOver);

    // With a folder: it is opened, and the main window that shows the run comes forward too.
    d.window()->close();
    const QString folder = makeFolder(QStringLiteral("More"));
    std::thread third([&] {
        SingleInstance another;
        role = another.start(bus.connect(QStringLiteral("third")), {folder});
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.window()->isVisible() && !runs->renders.empty(); }, 10000));
    third.join();
    ASSERT_EQ(runs->renders.size(), 1u);
    EXPECT_EQ(runs->renders[0].folders, QStringList{folder});
}

TEST(SingleInstanceTest, WithoutASessionBusItRunsOnItsOwn)
{
    SingleInstance alone;
    EXPECT_EQ(alone.start(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none")), {}),
              SingleInstance::Role::Alone);
    QDBusConnection::disconnectFromBus(QStringLiteral("none"));
}

#include "test_dbus.moc"
