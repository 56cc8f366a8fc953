// While the runs are being stopped the main thread goes on with its events: nothing the user
// clicks, types, drops or triggers through assistive technology starts, stops or changes anything
// meanwhile, and nothing from outside either, until the wait is over; what came from outside is
// carried out after it, in order. A quit waits for the runs with the main window up saying so.
#include "AppTestSupport.h"

#include "MainWindow.h"
#include "PreferencesWindow.h"
#include "ScreenLockWatcher.h"
#include "SearchWindow.h"
#include "SingleInstance.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

using namespace apptest;

namespace {

class StopWait : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        settings().setObject(QStringList{"~/Mail"}, QStringLiteral("foldersToScan"));
        settings().setObject(makeFolder(QStringLiteral("Archive")), QStringLiteral("destination"));
        settings().setBool(true, QStringLiteral("archiveAtScreenlock"));
        QuillmoorAppDelegate &d = makeDelegate();
        d.watchScreen(&watcher);
        d.listenToOtherStarts(&otherStarts);
        d.window()->show();
        runs->queueCount = 1;
        d.updateButtonState();
    }

    // What a wait for the runs does on the main thread meanwhile: it goes on with its events.
    static void runEventsOfTheWait()
    {
        for (int round = 0; round < 3; ++round)
            QCoreApplication::processEvents();
    }

    ScreenLockWatcher watcher{QDBusConnection(QString()), QDBusConnection(QString())};
    SingleInstance otherStarts;
};

TEST_F(StopWait, WhileRunsStopTheUsersActionsAreDroppedAndRequestsFromOutsideKeptForAfter)
{
    QuillmoorAppDelegate &d = *delegate;
    const QString handed = makeFolder(QStringLiteral("Handed"));
    d.prefsWindow()->show();
    QSignalSpy exportClicks(d.window()->exportButton, &QPushButton::clicked);

    // During the wait of a Stop, the user and the outside ask for everything at once.
    QString lineDuringTheWait;
    runs->onCancel = [&] {
        if (runs->cancels > 1)
            return; // a wait inside the wait: told below
        // Input is swallowed: the button is never pressed.
        QTest::mouseClick(d.window()->exportButton, Qt::LeftButton);
        // Assistive technology reaches the controls without input events.
        d.startStopButton()->click();
        d.ssMenu()->trigger();
        d.window()->pauseItem->trigger();
        d.window()->newSearchWindowItem->trigger();
        d.window()->preferencesItem->trigger();
        d.prefsWindow()->addSourceButton->click();
        d.prefsWindow()->runAtStart->click();
        d.prefsWindow()->destinationField->setText(QStringLiteral("~/Elsewhere"));
        Q_EMIT d.prefsWindow()->destinationField->editingFinished();
        // From outside: the screen locks, another start hands over a folder.
        Q_EMIT watcher.screenLocked();
        Q_EMIT otherStarts.openFilesRequested({handed});
        // The status ticker comes by with a run's text.
        d.progressFromEmailRendering(QStringLiteral("1000 files scanned, 0 files handled"));
        d.updateMessageForUser();
        runEventsOfTheWait();
        lineDuringTheWait = d.latestProgressMessage()->text();
    };
    d.startStopButton()->click();
    carryOutAsked();

    EXPECT_EQ(runs->cancels, 1) << "no wait inside the wait";
    EXPECT_TRUE(runs->renders.empty()) << "nothing started during the wait";
    EXPECT_EQ(exportClicks.size(), 0);
    EXPECT_EQ(lineDuringTheWait, QStringLiteral("Stopping..."));
    EXPECT_TRUE(d.openChoosers().isEmpty());
    EXPECT_TRUE(d.searchWindows().empty());
    EXPECT_FALSE(settings().boolForKey(QStringLiteral("runAtStart")));
    EXPECT_FALSE(d.prefsWindow()->runAtStart->isChecked()) << "the box shows the setting again";
    EXPECT_EQ(settings().stringForKey(QStringLiteral("destination")), home() + QStringLiteral("/Archive"));
    EXPECT_EQ(settings().stringArrayForKey(QStringLiteral("foldersToScan")), QStringList{"~/Mail"});

    // After it, what came from outside is carried out, in the order it came.
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs->renders.size() == 2; }, 5000));
    EXPECT_EQ(runs->renders[0].folders, QStringList{"~/Mail"}) << "the lock's run";
    EXPECT_EQ(runs->renders[1].folders, QStringList{handed}) << "the handed-over folder's run";
    EXPECT_EQ(d.latestProgressMessage()->text(), QStringLiteral("Stopping...")) << "until the next tick";
    d.updateMessageForUser();
    EXPECT_EQ(d.latestProgressMessage()->text(), QStringLiteral("1000 files scanned, 0 files handled"));

    // The gate is open again: the controls act.
    d.window()->exportButton->click();
    carryOutAsked();
    ASSERT_EQ(runs->renders.size(), 3u);
    EXPECT_FALSE(runs->renders[2].skipDuplicates);
}

TEST_F(StopWait, TheControlsActFromTheEventLoopNotInsideTheCallThatAskedForThem)
{
    // So that assistive technology has its answer at once, however long the action waits.
    QuillmoorAppDelegate &d = *delegate;
    d.startStopButton()->click();
    EXPECT_EQ(runs->cancels, 0);
    carryOutAsked();
    EXPECT_EQ(runs->cancels, 1);
}

TEST_F(StopWait, ASearchWindowGoesOnWorkingDuringTheWait)
{
    QuillmoorAppDelegate &d = *delegate;
    d.newSearchWindow();
    carryOutAsked();
    ASSERT_EQ(d.searchWindows().size(), 1u);
    SearchWindow *search = d.searchWindows().front().get();
    QString typed;
    QString typedInThePreferences;
    runs->onCancel = [&] {
        QTest::keyClicks(search->subjectSearch(), QStringLiteral("invoice"));
        QTest::keyClicks(d.prefsWindow()->destinationField, QStringLiteral("typed"));
        typed = search->subjectSearch()->text();
        typedInThePreferences = d.prefsWindow()->destinationField->text();
    };
    d.selectedPause();
    EXPECT_EQ(runs->cancels, 1);
    EXPECT_EQ(typed, QStringLiteral("invoice"));
    EXPECT_FALSE(typedInThePreferences.contains(QStringLiteral("typed"))) << "the other windows take no input meanwhile";
}

TEST_F(StopWait, AQuitWithRunsToStopWaitsForThemWithTheMainWindowUpSayingSo)
{
    QuillmoorAppDelegate &d = *delegate;
    d.takeQuitRequests();
    QSignalSpy ready(&d, &QuillmoorAppDelegate::readyToQuit);
    d.newSearchWindow();
    d.prefsWindow()->show();
    // The main window was closed: closing the last window asks for the quit as Quit and the
    // termination signals do.
    d.window()->close();
    carryOutAsked();
    ASSERT_EQ(d.searchWindows().size(), 1u);

    bool mainWindowUp = false;
    QString line;
    bool othersClosed = false;
    runs->onCancel = [&] {
        mainWindowUp = d.window()->isVisible();
        line = d.latestProgressMessage()->text();
        othersClosed = !d.searchWindows().front()->isVisible() && !d.prefsWindow()->isVisible();
    };
    QEvent quit(QEvent::Quit);
    EXPECT_TRUE(QCoreApplication::sendEvent(QCoreApplication::instance(), &quit)) << "taken over";
    EXPECT_EQ(runs->cancels, 0) << "carried out from the event loop";
    carryOutAsked();

    EXPECT_EQ(runs->cancels, 1);
    EXPECT_TRUE(mainWindowUp);
    EXPECT_EQ(line, QStringLiteral("Stopping..."));
    EXPECT_TRUE(othersClosed);
    EXPECT_EQ(runs->finishes, 1) << "the stopped run wrote its summary";
    EXPECT_EQ(ready.size(), 1);
    EXPECT_TRUE(d.window()->isVisible()) << "up until the process ends";

    // Asked again, or started from outside meanwhile: nothing more happens.
    QEvent again(QEvent::Quit);
    EXPECT_TRUE(QCoreApplication::sendEvent(QCoreApplication::instance(), &again));
    Q_EMIT watcher.screenLocked();
    d.startStopButton()->click();
    carryOutAsked();
    EXPECT_EQ(runs->cancels, 1);
    EXPECT_TRUE(runs->renders.empty());
    EXPECT_EQ(ready.size(), 1);
}

TEST_F(StopWait, AQuitDuringAStopWaitsForItsEnd)
{
    QuillmoorAppDelegate &d = *delegate;
    d.takeQuitRequests();
    QSignalSpy ready(&d, &QuillmoorAppDelegate::readyToQuit);
    runs->onCancel = [&] {
        if (runs->cancels > 1)
            return; // the quit's own wait
        QEvent quit(QEvent::Quit);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
        runEventsOfTheWait();
        EXPECT_EQ(ready.size(), 0) << "not inside the Stop's wait";
        // The run ends meanwhile: the quit then has nothing more to wait for.
        runs->queueCount = 0;
    };
    d.startStopButton()->click();
    carryOutAsked();
    EXPECT_EQ(runs->cancels, 1);
    carryOutAsked();
    EXPECT_EQ(ready.size(), 1);
    EXPECT_EQ(runs->cancels, 2) << "the quit's own wait, after the Stop's";
}

} // namespace
