// The main window and the preferences window: status line, progress, start/stop, export,
// pause, the folder choosers and the typed destination.
#include "AppTestSupport.h"

#include "RunQueue.h"

#include "MainWindow.h"
#include "PreferencesWindow.h"
#include "ScaledProgressBar.h"
#include "SearchWindow.h"
#include "StatusQueue.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QDesktopServices>
#include <QUrl>

using namespace apptest;

namespace {

// Adds nothing to AppTest; it only groups the tests that use the delegate.
class MainWindowTest : public AppTest
{
};

// Returns "text 1" to "text n". For n of zero or less it returns an empty list.
QStringList texts(int n)
{
    QStringList out;
    for (int i = 1; i <= n; ++i)
        out << QStringLiteral("text %1").arg(i);
    return out;
}

} // namespace

// ---- Status queue ----

TEST(StatusQueueTick, KeepsTheFiveNewestAndShowsTheOldestOfThem)
{
    struct Case
    {
        int queued;
        std::optional<QString> shown;
        int left;
    };
    // The queue keeps only the five newest texts, and a tick takes the oldest of those. With 7
    // queued, texts 1 and 2 are dropped, text 3 is shown and texts 4 to 7 are left. With 12
    // queued, text 8 is shown. With 0 queued there is nothing to show.
    const Case cases[] = {
        {0, std::nullopt, 0},
        {1, QStringLiteral("text 1"), 0},
        {5, QStringLiteral("text 1"), 4},
        {6, QStringLiteral("text 2"), 4},
        {7, QStringLiteral("text 3"), 4},
        {12, QStringLiteral("text 8"), 4},
    };
    for (const Case &c : cases) {
        // A fresh queue for each case, so counts do not carry over.
        StatusQueue queue;
        for (const QString &t : texts(c.queued))
            queue.append(t);
        EXPECT_EQ(queue.takeForTick(), c.shown) << c.queued;
        EXPECT_EQ(queue.texts().size(), c.left) << c.queued;
    }
    StatusQueue queue;
    // Only a null QString is checked here; an empty but non-null text is not tested.
    queue.append(QString());
    EXPECT_TRUE(queue.texts().isEmpty()) << "a null text is not queued";
}

TEST_F(MainWindowTest, SevenTextsBetweenTwoTicksShowTheThirdAndKeepFour)
{
    QuillmoorAppDelegate &d = makeDelegate();
    for (const QString &t : texts(7))
        d.progressFromEmailRendering(t);
    // One tick after seven texts shows text 3, by the five-newest rule, on both the label and its
    // accessible name.
    d.updateMessageForUser();
    EXPECT_EQ(d.latestProgressMessage()->text(), QStringLiteral("text 3"));
    EXPECT_EQ(d.latestProgressMessage()->accessibleName(), QStringLiteral("text 3"));
    EXPECT_EQ(d.messagesForUser(), (QStringList{"text 4", "text 5", "text 6", "text 7"}));
    // Ticks without texts leave the line as it is.
    for (int i = 0; i < 5; ++i)
        d.updateMessageForUser();
    EXPECT_EQ(d.latestProgressMessage()->text(), QStringLiteral("text 7"));
    d.updateMessageForUser();
    EXPECT_EQ(d.latestProgressMessage()->text(), QStringLiteral("text 7"));
}

TEST_F(MainWindowTest, TheEndOfARunRefreshesTheButtonAtOnceAndShowsNoText)
{
    QuillmoorAppDelegate &d = makeDelegate();
    // The RunQueue only sends the signal. The button reads its count from runs->queueCount, which
    // the test sets before each emit.
    RunQueue engine;
    d.watchRuns(&engine);
    runs->queueCount = 1;
    Q_EMIT engine.runEnded();
    // The end of a run refreshes the button at once and queues no text for the user.
    EXPECT_TRUE(d.messagesForUser().isEmpty());
    EXPECT_EQ(d.startStopButton()->text(), QStringLiteral("Stop"));
    EXPECT_EQ(d.startStopButton()->accessibleName(), QStringLiteral("Stop"));
    EXPECT_EQ(d.ssMenu()->text(), QStringLiteral("Stop Archiving"));
    runs->queueCount = 0;
    Q_EMIT engine.runEnded();
    EXPECT_EQ(d.startStopButton()->text(), QStringLiteral("Start"));
    EXPECT_EQ(d.ssMenu()->text(), QStringLiteral("Start Archiving"));
}

TEST_F(MainWindowTest, TheButtonRefreshFollowsTheRunQueueEveryTick)
{
    QuillmoorAppDelegate &d = makeDelegate();
    // An empty source list means the launch starts no run, so the button begins at Start.
    settings().setObject(QStringList(), QStringLiteral("foldersToScan"));
    d.applicationDidFinishLaunching();
    EXPECT_EQ(d.startStopButton()->text(), QStringLiteral("Start"));
    runs->queueCount = 2;
    d.updateButtonStateTimer();
    EXPECT_EQ(d.ssMenu()->text(), QStringLiteral("Stop Archiving"));
    // The real timer gets there by itself within 0.8 s.
    runs->queueCount = 0;
    // No manual refresh is made here. Only the delegate's own timer can turn the button back to
    // Start within the 3000 ms wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.startStopButton()->text() == QStringLiteral("Start"); }, 3000));
}

// ---- Progress bar and label ----

TEST_F(MainWindowTest, ProgressLabelTextsAndTheScaledBar)
{
    QuillmoorAppDelegate &d = makeDelegate();
    struct Case
    {
        RunProgress amounts;
        QString label;
        double maximum;
        double value;
        int barValue; // of ScaledProgressBar::kSteps
    };
    // The bar's maximum is the total times 1.1: 100 gives 110. The bar value is value/maximum
    // scaled to kSteps and rounded: 50/110 gives 4545 and 250/275 gives 9091. A total of 0 leaves
    // everything at 0. Twenty met out of ten counted clamps the bar at full. When done, the label
    // uses the met count and the bar is set to 1 of 1.
    const Case cases[] = {
        {{100, 50, false}, "total: 100", 110.0, 50.0, 4545},
        {{250, 250, false}, "total: 250", 275.0, 250.0, 9091},
        {{0, 0, false}, "total: 0", 0.0, 0.0, 0},
        // More met than counted (messages arrived during the walk): the bar stops at full.
        {{10, 20, false}, "total: 10", 11.0, 20.0, 10000},
        {{250, 248, true}, "Done: 248 emails", 1.0, 1.0, 10000},
    };
    for (const Case &c : cases) {
        d.progressAmountFromEmailRendering(c.amounts);
        EXPECT_EQ(d.progressLabel()->text(), c.label);
        EXPECT_EQ(d.progressLabel()->accessibleName(), c.label);
        EXPECT_DOUBLE_EQ(d.progress()->doubleMaximum(), c.maximum) << c.label.toStdString();
        EXPECT_DOUBLE_EQ(d.progress()->doubleValue(), c.value) << c.label.toStdString();
        EXPECT_EQ(d.progress()->value(), c.barValue) << c.label.toStdString();
        // However the doubles vary, the widget's own range always stays 0 to kSteps.
        EXPECT_EQ(d.progress()->maximum(), ScaledProgressBar::kSteps);
    }
}

// ---- Start, stop, export, pause ----

TEST_F(MainWindowTest, StartWithNoSourcesBringsThePreferencesForward)
{
    QuillmoorAppDelegate &d = makeDelegate();
    settings().setObject(QStringList(), QStringLiteral("foldersToScan"));
    settings().setObject(makeFolder(QStringLiteral("Archive")), QStringLiteral("destination"));
    ASSERT_FALSE(d.prefsWindow()->isVisible());
    // Clicking the button and calling exportButtonPressed both bring up preferences instead of a
    // chooser when no sources are stored.
    QTest::mouseClick(d.startStopButton(), Qt::LeftButton);
    carryOutAsked();
    EXPECT_TRUE(d.prefsWindow()->isVisible());
    EXPECT_TRUE(runs->renders.empty());
    EXPECT_TRUE(d.openChoosers().isEmpty());
    d.prefsWindow()->hide();
    d.exportButtonPressed();
    EXPECT_TRUE(d.prefsWindow()->isVisible());
    EXPECT_TRUE(runs->renders.empty());
}

TEST_F(MainWindowTest, StartWithSourcesAndDestinationStartsAFolderRun)
{
    QuillmoorAppDelegate &d = makeDelegate();
    const QString destination = makeFolder(QStringLiteral("Archive"));
    settings().setObject(QStringList{"~/Mail"}, QStringLiteral("foldersToScan"));
    // The destination is stored in ~ form. Each run goes into that folder's WQ2 under the real
    // home path.
    settings().setObject(QStringLiteral("~/Archive"), QStringLiteral("destination"));
    d.startStopButtonPressed();
    d.exportButtonPressed();
    // The menu action is the third way in and behaves as the Start button, with duplicate
    // skipping.
    d.ssMenu()->trigger();
    carryOutAsked();
    ASSERT_EQ(runs->renders.size(), 3u);
    EXPECT_EQ(runs->renders[0].folders, QStringList{"~/Mail"});
    EXPECT_EQ(runs->renders[0].destination, destination + "/WQ2");
    EXPECT_TRUE(runs->renders[0].skipDuplicates);
    EXPECT_FALSE(runs->renders[1].skipDuplicates) << "Export is a run without duplicate skipping";
    EXPECT_TRUE(runs->renders[2].skipDuplicates) << "the menu item is the button";
}

TEST_F(MainWindowTest, StartWithADeletedDestinationOpensTheChooserInDocuments)
{
    QuillmoorAppDelegate &d = makeDelegate();
    settings().setObject(QStringList{"~/Mail"}, QStringLiteral("foldersToScan"));
    const QString gone = makeFolder(QStringLiteral("Gone"));
    settings().setObject(QStringLiteral("~/Gone"), QStringLiteral("destination"));
    // The folder is deleted after it was stored, so the setting now names a missing folder.
    ASSERT_TRUE(QDir(gone).removeRecursively());

    d.startStopButtonPressed();
    EXPECT_TRUE(runs->renders.empty());
    QFileDialog *chooser = onlyChooser();
    ASSERT_TRUE(chooser);
    // With the stored folder gone, the chooser opens in home()/Documents as a standalone,
    // non-modal directory chooser with no parent.
    EXPECT_EQ(QDir(chooser->directory()).canonicalPath(), QDir(home() + "/Documents").canonicalPath());
    EXPECT_EQ(chooser->labelText(QFileDialog::Accept), QStringLiteral("Choose"));
    EXPECT_EQ(chooser->windowTitle(), QStringLiteral("Pick a destination for all PDFs - usually 'Documents'"));
    EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
    EXPECT_EQ(chooser->windowModality(), Qt::NonModal) << "the destination chooser stands on its own";
    EXPECT_FALSE(chooser->parentWidget());

    const QString picked = makeFolder(QStringLiteral("Picked"));
    // Confirming stores the ~ form under both destination and prevDestination, then starts the
    // folder run that Start asked for.
    confirm(chooser, picked);
    EXPECT_EQ(settings().stringForKey(QStringLiteral("destination")), QStringLiteral("~/Picked"));
    EXPECT_EQ(settings().stringForKey(QStringLiteral("prevDestination")), QStringLiteral("~/Picked"));
    ASSERT_EQ(runs->renders.size(), 1u);
    EXPECT_EQ(runs->renders[0].folders, QStringList{"~/Mail"});
    EXPECT_EQ(runs->renders[0].destination, picked + "/WQ2");
    EXPECT_TRUE(runs->renders[0].skipDuplicates) << "opened by Start: a folder run";
}

// What the user picks in the destination chooser becomes the destination, and the run it
// starts goes into that archive root.
TEST_F(MainWindowTest, ConfirmingTheDestinationChooserStoresTheFolderAndRunsIntoIt)
{
    QuillmoorAppDelegate &d = makeDelegate();
    settings().setObject(QStringList{"~/Mail"}, QStringLiteral("foldersToScan"));
    // A temporary folder outside the home folder, used to check that such a path is stored as it
    // is, with no ~.
    QTemporaryDir outside;
    const QString elsewhere = QDir(outside.path()).absoluteFilePath(QStringLiteral("elsewhere"));
    QDir().mkpath(elsewhere);
    struct Case
    {
        const char *what;
        QString chosen;
        QString stored;
        QString runDestination;
    };
    const Case cases[] = {
        {"a folder", makeFolder(QStringLiteral("Pick")), "~/Pick", home() + "/Pick/WQ2"},
        {"the archive root stands for its parent", makeFolder(QStringLiteral("Root/WQ2")), "~/Root", home() + "/Root/WQ2"},
        {"outside the home folder", elsewhere, elsewhere, elsewhere + "/WQ2"},
    };
    for (const Case &c : cases) {
        runs->renders.clear();
        // Called the same way for every case. In each one, confirming ends in exactly one run.
        d.chooseFolderForDestination(true);
        QFileDialog *chooser = onlyChooser();
        ASSERT_TRUE(chooser) << c.what;
        confirm(chooser, c.chosen);
        EXPECT_EQ(settings().stringForKey(QStringLiteral("destination")).value_or(QString()), c.stored) << c.what;
        EXPECT_EQ(settings().stringForKey(QStringLiteral("prevDestination")).value_or(QString()), c.stored) << c.what;
        ASSERT_EQ(runs->renders.size(), 1u) << c.what;
        EXPECT_EQ(runs->renders[0].destination, c.runDestination) << c.what;
    }
}

TEST_F(MainWindowTest, ExportWithNoDestinationConfirmsIntoAnExportRun)
{
    QuillmoorAppDelegate &d = makeDelegate();
    settings().setObject(QStringList{"~/Mail"}, QStringLiteral("foldersToScan"));
    d.exportButtonPressed();
    QFileDialog *chooser = onlyChooser();
    ASSERT_TRUE(chooser);
    // Export with no destination opens a chooser. Confirming stores the choice and starts an
    // export run, which skips no duplicates.
    confirm(chooser, makeFolder(QStringLiteral("Documents/Mine")));
    ASSERT_EQ(runs->renders.size(), 1u);
    EXPECT_FALSE(runs->renders[0].skipDuplicates) << "opened by Export: an export run";
    EXPECT_EQ(runs->renders[0].destination, home() + "/Documents/Mine/WQ2");
}

TEST_F(MainWindowTest, CancellingTheChooserStartsAndStoresNothing)
{
    QuillmoorAppDelegate &d = makeDelegate();
    settings().setObject(QStringList{"~/Mail"}, QStringLiteral("foldersToScan"));
    d.startStopButtonPressed();
    QFileDialog *chooser = onlyChooser();
    ASSERT_TRUE(chooser);
    // Rejecting the chooser starts no run and stores no destination key.
    chooser->reject();
    QCoreApplication::processEvents();
    EXPECT_TRUE(runs->renders.empty());
    EXPECT_FALSE(settings().objectForKey(QStringLiteral("destination")).isValid());
}

TEST_F(MainWindowTest, StopCancelsAndWaitsAndTheTitleChangesAtTheNextRefresh)
{
    QuillmoorAppDelegate &d = makeDelegate();
    settings().setObject(QStringList{"~/Mail"}, QStringLiteral("foldersToScan"));
    runs->queueCount = 1;
    // With one queued run, a refresh turns the button into Stop, so the click below means Stop.
    d.updateButtonState();
    ASSERT_EQ(d.startStopButton()->text(), QStringLiteral("Stop"));
    QTest::mouseClick(d.startStopButton(), Qt::LeftButton);
    carryOutAsked();
    EXPECT_EQ(runs->cancels, 1);
    EXPECT_TRUE(runs->renders.empty()) << "Stop starts nothing";
    // Stop cancels at once, but the title changes only at the next timer refresh.
    EXPECT_EQ(d.startStopButton()->text(), QStringLiteral("Stop")) << "until the next refresh";
    d.updateButtonStateTimer();
    EXPECT_EQ(d.startStopButton()->text(), QStringLiteral("Start"));
}

TEST_F(MainWindowTest, PauseCancelsOnlyWhenTheRunQueueHoldsARun)
{
    QuillmoorAppDelegate &d = makeDelegate();
    // The queue is empty here, so pausing cancels nothing.
    d.window()->pauseItem->trigger();
    carryOutAsked();
    EXPECT_EQ(runs->cancels, 0) << "no folder run: nothing is cancelled";
    runs->queueCount = 1;
    d.updateButtonState();
    d.window()->pauseItem->trigger();
    carryOutAsked();
    EXPECT_EQ(runs->cancels, 1);
    // Pausing a queued run cancels it and refreshes the button straight away, unlike Stop.
    EXPECT_EQ(d.startStopButton()->text(), QStringLiteral("Start")) << "pause refreshes the button";
    // Every preferences action pauses first.
    runs->queueCount = 1;
    // Opening the source chooser pauses first, which adds a second cancel.
    d.chooseFolderToScan();
    EXPECT_EQ(runs->cancels, 2);
}

// ---- Preferences ----

TEST_F(MainWindowTest, TypedDestinationRule)
{
    struct Case
    {
        const char *name;
        std::optional<QString> previous; // stored prevDestination
        QString typed;
        std::optional<QString> destination; // stored afterwards
        std::optional<QString> newPrevious;
    };
    // A typed folder is kept only if it exists as a folder, and it then becomes prevDestination
    // too. Otherwise the last good folder is restored, or both keys are removed when there is
    // none. An absolute path inside home is stored as ~/Good. The word HOME is replaced below by
    // the real home path.
    const Case cases[] = {
        {"a folder that exists stays and becomes the last good one", QStringLiteral("~/Old"), QStringLiteral("~/Good"), QStringLiteral("~/Good"), QStringLiteral("~/Good")},
        {"a missing folder gives way to the last good one", QStringLiteral("~/Old"), QStringLiteral("~/Nowhere"), QStringLiteral("~/Old"), QStringLiteral("~/Old")},
        {"a file is no folder", QStringLiteral("~/Old"), QStringLiteral("~/afile"), QStringLiteral("~/Old"), QStringLiteral("~/Old")},
        {"a missing folder with no last good one removes the setting", std::nullopt, QStringLiteral("~/Nowhere"), std::nullopt, std::nullopt},
        {"an absolute path in the home folder is kept in its ~ form", std::nullopt, QStringLiteral("HOME/Good"), QStringLiteral("~/Good"), QStringLiteral("~/Good")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both keys are cleared and the folders are remade before each case, and each case builds
        // its own delegate.
        settings().removeObjectForKey(QStringLiteral("destination"));
        settings().removeObjectForKey(QStringLiteral("prevDestination"));
        makeFolder(QStringLiteral("Good"));
        makeFolder(QStringLiteral("Old"));
        makeFile(QStringLiteral("afile"));
        QuillmoorAppDelegate &d = makeDelegate();
        if (c.previous)
            settings().setObject(*c.previous, QStringLiteral("prevDestination"));
        d.prefsWindow()->show();
        QLineEdit *field = d.prefsWindow()->destinationField;
        QString typed = c.typed;
        typed.replace(QStringLiteral("HOME"), home());
        field->setText(typed);
        // editingFinished is emitted directly, which stands for the user leaving the field.
        Q_EMIT field->editingFinished();
        carryOutAsked();
        EXPECT_EQ(settings().stringForKey(QStringLiteral("destination")), c.destination);
        EXPECT_EQ(settings().stringForKey(QStringLiteral("prevDestination")), c.newPrevious);
        // After the rule is applied, the field shows what was stored, or nothing when the key was
        // removed.
        EXPECT_EQ(field->text(), c.destination.value_or(QString())) << "the field shows the stored value";
    }
}

TEST_F(MainWindowTest, SourceChooserAddsANewFolderOnceInItsTildeForm)
{
    QuillmoorAppDelegate &d = makeDelegate();
    settings().setObject(QStringList{"~/Library/Mail"}, QStringLiteral("foldersToScan"));
    const QString folder = makeFolder(QStringLiteral("OtherMail"));
    // The same folder is chosen twice and is added only once, in its ~ form, with a matching list
    // row.
    for (int i = 0; i < 2; ++i) {
        QTest::mouseClick(d.prefsWindow()->addSourceButton, Qt::LeftButton);
        carryOutAsked();
        QFileDialog *chooser = onlyChooser();
        ASSERT_TRUE(chooser);
        EXPECT_EQ(chooser->labelText(QFileDialog::Accept), QStringLiteral("Choose"));
        EXPECT_FALSE(chooser->parentWidget()) << "a window of its own";
        confirm(chooser, folder);
    }
    EXPECT_EQ(settings().stringArrayForKey(QStringLiteral("foldersToScan")), (QStringList{"~/Library/Mail", "~/OtherMail"}));
    EXPECT_EQ(d.prefsWindow()->sourcesList->count(), 2);
}

TEST_F(MainWindowTest, ExclusionChooserAndRemovalReachTheSettingAndTheCache)
{
    QuillmoorAppDelegate &d = makeDelegate();
    const QString junk = makeFolder(QStringLiteral("Library/Mail/V2/Junk"));
    // The exclusion chooser opens in home()/Library/Mail and its accept button reads Exclude.
    d.chooseFolderToExclude();
    QFileDialog *chooser = onlyChooser();
    ASSERT_TRUE(chooser);
    EXPECT_EQ(chooser->labelText(QFileDialog::Accept), QStringLiteral("Exclude"));
    EXPECT_EQ(QDir(chooser->directory()).canonicalPath(), QDir(home() + "/Library/Mail").canonicalPath());
    confirm(chooser, junk);
    EXPECT_EQ(settings().stringArrayForKey(QStringLiteral("foldersToExclude")), QStringList{"~/Library/Mail/V2/Junk"});
    // The setting stores the ~ form, while QuillmoorSettings returns the absolute path.
    EXPECT_EQ(QuillmoorSettings::foldersToExclude(), QStringList{junk});

    // The list is refreshed so that row 0 exists before it is selected.
    d.prefsWindow()->refresh();
    d.prefsWindow()->excludeList->item(0)->setSelected(true);
    QTest::mouseClick(d.prefsWindow()->removeExcludeButton, Qt::LeftButton);
    carryOutAsked();
    EXPECT_EQ(settings().stringArrayForKey(QStringLiteral("foldersToExclude")), QStringList());
    // Removing clears both the setting and what QuillmoorSettings returns.
    EXPECT_TRUE(QuillmoorSettings::foldersToExclude().isEmpty()) << "the cache was dropped";
}

TEST_F(MainWindowTest, RemovingSelectedSources)
{
    QuillmoorAppDelegate &d = makeDelegate();
    settings().setObject(QStringList{"~/A", "~/B", "~/C"}, QStringLiteral("foldersToScan"));
    d.prefsWindow()->refresh();
    d.prefsWindow()->sourcesList->item(0)->setSelected(true);
    d.prefsWindow()->sourcesList->item(2)->setSelected(true);
    // Rows 0 and 2 are selected, so only ~/B remains.
    d.removeSource();
    EXPECT_EQ(settings().stringArrayForKey(QStringLiteral("foldersToScan")), QStringList{"~/B"});
    EXPECT_EQ(d.prefsWindow()->sourcesList->count(), 1);
}

TEST_F(MainWindowTest, DestinationChooserOfThePreferencesIsASheetAndStoresBothSettings)
{
    QuillmoorAppDelegate &d = makeDelegate();
    d.prefsWindow()->show();
    QTest::mouseClick(d.prefsWindow()->chooseDestinationButton, Qt::LeftButton);
    carryOutAsked();
    QFileDialog *chooser = onlyChooser();
    ASSERT_TRUE(chooser);
    // The preferences chooser is window-modal on the preferences window, stores both keys, updates
    // the field and starts no run.
    EXPECT_EQ(chooser->parentWidget(), d.prefsWindow());
    EXPECT_EQ(chooser->windowModality(), Qt::WindowModal);
    confirm(chooser, makeFolder(QStringLiteral("Store")));
    EXPECT_EQ(settings().stringForKey(QStringLiteral("destination")), QStringLiteral("~/Store"));
    EXPECT_EQ(settings().stringForKey(QStringLiteral("prevDestination")), QStringLiteral("~/Store"));
    EXPECT_EQ(d.prefsWindow()->destinationField->text(), QStringLiteral("~/Store"));
    EXPECT_TRUE(runs->renders.empty()) << "the preferences chooser starts no run";
}

TEST_F(MainWindowTest, CheckBoxesAreTheBooleanSettings)
{
    QuillmoorAppDelegate &d = makeDelegate();
    settings().setBool(true, QStringLiteral("archiveAtScreenlock"));
    d.prefsWindow()->show();
    EXPECT_TRUE(d.prefsWindow()->archiveAtScreenlock->isChecked());
    EXPECT_FALSE(d.prefsWindow()->runAtStart->isChecked());
    // The setting key for each box is its objectName. Each of these boxes starts unchecked and one
    // click turns its setting on.
    for (QCheckBox *box : {d.prefsWindow()->runAtStart, d.prefsWindow()->archiveAtScreensaver,
                           d.prefsWindow()->makeWindowsFriendlyFilenames, d.prefsWindow()->dontAddTinyHeaders}) {
        box->click();
        carryOutAsked();
        EXPECT_TRUE(settings().boolForKey(box->objectName())) << box->objectName().toStdString();
    }
    // archiveAtScreenlock started true, so clicking it stores false.
    d.prefsWindow()->archiveAtScreenlock->click();
    carryOutAsked();
    EXPECT_FALSE(settings().boolForKey(QStringLiteral("archiveAtScreenlock")));
}

TEST_F(MainWindowTest, EveryControlHasAnAccessibleName)
{
    QuillmoorAppDelegate &d = makeDelegate();
    // Progress and a status text are set first so that the labels under test have text.
    d.progressAmountFromEmailRendering(RunProgress{4, 1, false});
    d.progressFromEmailRendering(QStringLiteral("Waiting..."));
    d.updateMessageForUser();
    for (QWidget *top : {static_cast<QWidget *>(d.window()), static_cast<QWidget *>(d.prefsWindow())}) {
        for (QWidget *w : top->findChildren<QWidget *>()) {
            // Controls are buttons, line edits, lists, progress bars and named labels. Unnamed
            // labels are left out.
            const bool control = qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w)
                || qobject_cast<QListWidget *>(w) || qobject_cast<QProgressBar *>(w)
                || (qobject_cast<QLabel *>(w) && !w->objectName().isEmpty());
            // Qt's own parts (the menu bar's overflow button) are named by Qt.
            if (control && !w->objectName().startsWith(QLatin1String("qt_"))) {
                EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className() << " " << w->objectName().toStdString();
            }
        }
    }
    EXPECT_EQ(d.latestProgressMessage()->accessibleName(), QStringLiteral("Waiting..."));
    EXPECT_EQ(d.progressLabel()->accessibleName(), QStringLiteral("total: 4"));
}

// ---- Launch, reopen, quit ----

TEST_F(MainWindowTest, LaunchRunsAtStartOnlyWithSourcesAndTheSetting)
{
    struct Case
    {
        const char *name;
        std::optional<QStringList> sources;
        bool runAtStart;
        QString status;
        bool runs;
    };
    // With nothing stored, the default source ~/Library/Mail is used. A stored empty list counts
    // as no sources and runs nothing. A run starts only with sources and runAtStart, and the
    // status shown depends on that.
    const Case cases[] = {
        {"sources and runAtStart", QStringList{"~/Mail"}, true, "Archiving Emails", true},
        {"runAtStart off", QStringList{"~/Mail"}, false, "Waiting...", false},
        {"stored empty source list", QStringList{}, true, "Waiting...", false},
        {"nothing stored: the default source", std::nullopt, true, "Archiving Emails", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The key and the recorder are reset before makeDelegate, so each case starts with no
        // sources and counts only its own runs.
        settings().removeObjectForKey(QStringLiteral("foldersToScan"));
        if (c.sources)
            settings().setObject(*c.sources, QStringLiteral("foldersToScan"));
        settings().setBool(c.runAtStart, QStringLiteral("runAtStart"));
        settings().setObject(makeFolder(QStringLiteral("Archive")), QStringLiteral("destination"));
        runs = std::make_shared<RecordingRuns>();
        QuillmoorAppDelegate &d = makeDelegate();
        d.applicationDidFinishLaunching();
        EXPECT_EQ(d.messagesForUser(), QStringList{c.status});
        ASSERT_EQ(runs->renders.size(), c.runs ? 1u : 0u);
        if (c.runs) {
            EXPECT_TRUE(runs->renders[0].skipDuplicates);
            EXPECT_EQ(runs->renders[0].folders, c.sources.value_or(QStringList{"~/Library/Mail"}));
            EXPECT_EQ(runs->renders[0].destination, home() + "/Archive/WQ2");
        }
        EXPECT_TRUE(d.openChoosers().isEmpty()) << "a destination is set";
    }
}

TEST_F(MainWindowTest, LaunchWithoutDestinationAsksOnceAndTheChooserStartsTheRun)
{
    struct Case
    {
        const char *name;
        bool runAtStart;
        QString status;
    };
    // The chooser opens whether or not a run is due, and the status differs between the two cases.
    const Case cases[] = {
        {"a run is due at start", true, "Archiving Emails"},
        {"no run at start", false, "Waiting..."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        settings().removeObjectForKey(QStringLiteral("destination"));
        settings().setObject(QStringList{"~/Mail"}, QStringLiteral("foldersToScan"));
        settings().setBool(c.runAtStart, QStringLiteral("runAtStart"));
        runs = std::make_shared<RecordingRuns>();
        QuillmoorAppDelegate &d = makeDelegate();
        d.applicationDidFinishLaunching();
        EXPECT_EQ(d.messagesForUser(), QStringList{c.status});
        QFileDialog *chooser = onlyChooser();
        ASSERT_TRUE(chooser);
        EXPECT_TRUE(runs->renders.empty()) << "no run without an archive root";
        // Reading the settings again opens nothing.
        EXPECT_TRUE(QuillmoorSettings::destinationFolder().isNull());
        EXPECT_EQ(d.openChoosers().size(), 1);
        // Confirming the one chooser stores the destination and starts the folder run.
        const QString picked = makeFolder(QStringLiteral("Picked"));
        // Confirming starts the folder run even in the runAtStart-off case.
        confirm(chooser, picked);
        EXPECT_EQ(settings().stringForKey(QStringLiteral("destination")), QStringLiteral("~/Picked"));
        ASSERT_EQ(runs->renders.size(), 1u);
        EXPECT_EQ(runs->renders[0].destination, picked + "/WQ2");
        EXPECT_TRUE(runs->renders[0].skipDuplicates);
    }
}

TEST_F(MainWindowTest, ReopenBringsTheMainWindowBackAlsoBesideASearchWindow)
{
    QuillmoorAppDelegate &d = makeDelegate();
    settings().setObject(makeFolder(QStringLiteral("Archive")), QStringLiteral("destination"));
    d.window()->show();
    d.newSearchWindow();
    ASSERT_TRUE(d.searchWindows().front()->isVisible());
    d.window()->close();
    ASSERT_FALSE(d.window()->isVisible());
    // Returns true when it showed the hidden main window, and false when the window was already
    // visible.
    EXPECT_TRUE(d.applicationShouldHandleReopen());
    EXPECT_TRUE(d.window()->isVisible());
    EXPECT_FALSE(d.applicationShouldHandleReopen()) << "it was visible already";
    EXPECT_TRUE(d.window()->isVisible());
}

namespace {
// Shows the window as the active one, so that its keys answer.
bool activate(QWidget *window)
{
    // Shows the window, activates it, sets it active and waits. The result is false if the window
    // never became active.
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    return QTest::qWaitForWindowActive(window);
}
} // namespace

TEST_F(MainWindowTest, NewSearchPreferencesAndQuitKeysAnswerInEveryWindow)
{
    settings().setObject(makeFolder(QStringLiteral("Archive")), QStringLiteral("destination"));
    QuillmoorAppDelegate &d = makeDelegate();
    QSignalSpy quits(d.window()->quitItem, &QAction::triggered);
    d.newSearchWindow();
    ASSERT_EQ(d.searchWindows().size(), 1u);
    SearchWindow *search = d.searchWindows().front().get();
    // The main window is still hidden, so the search window is the only one shown.
    ASSERT_FALSE(d.window()->isVisible()) << "the main window is closed";
    ASSERT_TRUE(activate(search));

    QTest::keyClick(search->subjectSearch(), Qt::Key_N, Qt::ControlModifier);
    carryOutAsked();
    EXPECT_EQ(d.searchWindows().size(), 2u);
    // Activated again because the Ctrl+N above opened another window.
    ASSERT_TRUE(activate(search));
    QTest::keyClick(search->subjectSearch(), Qt::Key_Comma, Qt::ControlModifier);
    carryOutAsked();
    EXPECT_TRUE(d.prefsWindow()->isVisible());
    QTest::keyClick(search->subjectSearch(), Qt::Key_Q, Qt::ControlModifier);
    // The spy counts triggers of quitItem. Nothing here checks that the program ends.
    EXPECT_EQ(quits.size(), 1);

    ASSERT_TRUE(activate(d.prefsWindow()));
    QTest::keyClick(d.prefsWindow()->sourcesList, Qt::Key_N, Qt::ControlModifier);
    carryOutAsked();
    EXPECT_EQ(d.searchWindows().size(), 3u);
    ASSERT_TRUE(activate(d.prefsWindow()));
    QTest::keyClick(d.prefsWindow()->sourcesList, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits.size(), 2);
    // The preferences action itself carries Ctrl+Comma.
    EXPECT_EQ(d.window()->preferencesItem->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
}

TEST_F(MainWindowTest, WindowsReportAFrameOrADialogToAssistiveTechnology)
{
    settings().setObject(makeFolder(QStringLiteral("Archive")), QStringLiteral("destination"));
    QuillmoorAppDelegate &d = makeDelegate();
    d.newSearchWindow();
    struct Case
    {
        QWidget *window;
        QAccessible::Role role;
        QString name;
    };
    // The main and search windows report as windows, preferences as a dialog. Each one reports its
    // title as its name and has at least one accessible child.
    const Case cases[] = {
        {d.window(), QAccessible::Window, "Quillmoor"},
        {d.prefsWindow(), QAccessible::Dialog, "Quillmoor Preferences"},
        {d.searchWindows().front().get(), QAccessible::Window, "Search"},
    };
    for (const Case &c : cases) {
        QAccessibleInterface *window = QAccessible::queryAccessibleInterface(c.window);
        ASSERT_TRUE(window);
        EXPECT_EQ(window->role(), c.role) << c.name.toStdString();
        EXPECT_EQ(window->text(QAccessible::Name), c.name);
        EXPECT_GT(window->childCount(), 0) << c.name.toStdString();
    }
}

TEST_F(MainWindowTest, AMissingRendererIsToldWithThePlacesItWasLookedFor)
{
    const QString source = makeFolder(QStringLiteral("Mail"));
    makeFile(QStringLiteral("Mail/one.eml"));
    const QString nowhere = home() + QStringLiteral("/nowhere/vantorel");
    auto queue = std::make_shared<RunQueue>();
    // The renderer path points at a place under the test home that does not exist.
    queue->setRendererPath(nowhere);
    // Built directly on the real RunQueue, not through makeDelegate, so that the real run reaches
    // a renderer that is missing.
    QuillmoorAppDelegate d(queue);
    d.watchRuns(queue.get());
    EXPECT_EQ(d.exitStatus(), 0);
    queue->render({source}, makeFolder(QStringLiteral("Archive/WQ2")), true);

    QMessageBox *message = nullptr;
    // The box is found by its objectName among the visible top-level widgets. The test polls for
    // up to 30000 ms.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("rendererMissingMessage") && w->isVisible())
                message = qobject_cast<QMessageBox *>(w);
        return message != nullptr;
    }, 30000));
    EXPECT_TRUE(message->text().contains(nowhere)) << message->text().toStdString();
    // Before the run the status was 0; after the failure it is kRendererMissingStatus.
    EXPECT_EQ(d.exitStatus(), QuillmoorAppDelegate::kRendererMissingStatus);
    // The run started nothing more and ended.
    EXPECT_TRUE(QTest::qWaitFor([&] { return queue->runQueueCount() == 0; }, 30000));
    // The box is found outside the delegate, and the test deletes it itself.
    delete message;
}

namespace {
// Counts the paints of a widget.
class PaintCounter : public QObject
{
public:
    // Installs itself as a filter on the widget, counts each Paint event and returns false so that
    // painting still happens.
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
    int paints = 0;
};
} // namespace

TEST_F(MainWindowTest, StopPauseAndQuitSayStoppingBeforeTheyWait)
{
    QuillmoorAppDelegate &d = makeDelegate();
    d.window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.window()));
    QLabel *line = d.latestProgressMessage();
    PaintCounter counter(line);
    QString shownAtTheWait;
    int paintsAtTheWait = 0;
    // Records the line's text and the paint count at the moment of the cancel. The cases below
    // need both.
    runs->onCancel = [&] {
        shownAtTheWait = line->text();
        paintsAtTheWait = counter.paints;
    };
    // Export while a run goes: the new run first stops it, and the line says so.
    settings().setObject(QStringList{"~/Mail"}, QStringLiteral("foldersToScan"));
    settings().setObject(makeFolder(QStringLiteral("Archive")), QStringLiteral("destination"));
    // With one run queued, Export first cancels it, and the line reads Stopping....
    runs->queueCount = 1;
    d.exportButtonPressed();
    ASSERT_EQ(runs->renders.size(), 1u);
    EXPECT_EQ(line->text(), QStringLiteral("Stopping..."));
    // With nothing to stop, nothing is said.
    runs->queueCount = 0;
    d.progressFromEmailRendering(QStringLiteral("Waiting..."));
    d.updateMessageForUser();
    d.selectedPause();
    EXPECT_EQ(line->text(), QStringLiteral("Waiting..."));

    struct Case
    {
        const char *name;
        std::function<void()> press;
    };
    // Quit last: nothing is shown or started after it.
    const Case cases[] = {
        {"Stop", [&] {
             d.startStopButton()->click();
             carryOutAsked();
         }},
        {"Pause", [&] { d.selectedPause(); }},
        {"Quit", [&] { d.applicationWillTerminate(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        d.progressFromEmailRendering(QStringLiteral("Archived 3 emails in: /a."));
        d.updateMessageForUser();
        runs->queueCount = 1;
        d.updateButtonState();
        // Pending paints are processed first, so paintsBefore already includes them.
        QCoreApplication::processEvents();
        const int paintsBefore = counter.paints;
        const int cancels = runs->cancels;
        c.press();
        ASSERT_EQ(runs->cancels, cancels + 1);
        EXPECT_EQ(shownAtTheWait, QStringLiteral("Stopping..."));
        // A higher count at the cancel proves the line repainted with Stopping... before the wait.
        EXPECT_GT(paintsAtTheWait, paintsBefore) << "painted before the wait, not after it";
        EXPECT_EQ(line->accessibleName(), QStringLiteral("Stopping..."));
    }
}

TEST_F(MainWindowTest, PreferencesCloseWithCtrlWAndEscape)
{
    QuillmoorAppDelegate &d = makeDelegate();
    // Preferences is activated again for each key, since the previous key closed it.
    for (const QKeyCombination key : {QKeyCombination(Qt::ControlModifier, Qt::Key_W), QKeyCombination(Qt::Key_Escape)}) {
        ASSERT_TRUE(activate(d.prefsWindow()));
        QTest::keyClick(d.prefsWindow()->sourcesList, key.key(), key.keyboardModifiers());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !d.prefsWindow()->isVisible(); }, 5000)) << QKeySequence(key).toString().toStdString();
    }
}

TEST_F(MainWindowTest, TerminateStopsTheRunQueueOnce)
{
    QuillmoorAppDelegate &d = makeDelegate();
    runs->queueCount = 1;
    d.applicationWillTerminate();
    d.applicationWillTerminate();
    // Two terminate calls with a run queued lead to a single cancel.
    EXPECT_EQ(runs->cancels, 1);
}

namespace {
// Receives the URLs the application asks the desktop to open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Filled by the open slot, which setUrlHandler calls by name. The slot therefore needs
    // Q_OBJECT and the moc include below.
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};
} // namespace

TEST_F(MainWindowTest, HelpOpensTheInstalledUserGuide)
{
    // Installed under a data folder, as a package puts it.
    const QString data = makeFolder(QStringLiteral("share"));
    QDir().mkpath(data + "/doc/quillmoor");
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLMOOR_BUILD_DIR) + "/app/doc/user-guide.html", data + "/doc/quillmoor/user-guide.html"));
    const QByteArray saved = qgetenv("XDG_DATA_DIRS");
    // XDG_DATA_DIRS is set to the temporary data folder alone, so the guide can be found only
    // there.
    qputenv("XDG_DATA_DIRS", data.toUtf8());
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    QuillmoorAppDelegate &d = makeDelegate();
    d.window()->helpItem->trigger();
    carryOutAsked();
    // The handler and the environment are restored before the assertions, because a failing ASSERT
    // returns early and would leave them set.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    qputenv("XDG_DATA_DIRS", saved);
    ASSERT_EQ(catcher.urls.size(), 1);
    // The opened URL is the canonical path of the copied guide.
    EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(QFileInfo(data + "/doc/quillmoor/user-guide.html").canonicalFilePath()));
}

#include "test_main_window.moc"

TEST_F(MainWindowTest, SearchWindowsOpenFromTheButtonAndTheMenuAndStayUntilQuit)
{
    QuillmoorAppDelegate &d = makeDelegate();
    // The archive root exists, so opening a search window asks for no destination.
    makeFolder(QStringLiteral("Archive/WQ2"));
    settings().setObject(QStringLiteral("~/Archive"), QStringLiteral("destination"));
    QTest::mouseClick(d.window()->newSearchWindowButton, Qt::LeftButton);
    carryOutAsked();
    d.window()->newSearchWindowItem->trigger();
    carryOutAsked();
    ASSERT_EQ(d.searchWindows().size(), 2u);
    EXPECT_TRUE(d.searchWindows()[0]->isVisible());
    EXPECT_TRUE(d.searchWindows()[1]->isVisible());
    EXPECT_NE(d.searchWindows()[0].get(), d.searchWindows()[1].get());
    d.searchWindows()[0]->close();
    // Closing a search window does not remove it from searchWindows().
    EXPECT_EQ(d.searchWindows().size(), 2u) << "a closed window stays in the list";
    EXPECT_TRUE(d.openChoosers().isEmpty());
}
