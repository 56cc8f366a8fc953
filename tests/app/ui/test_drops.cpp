// Opened and dropped files: what the main window accepts, and where each kind of item goes.
// Drops are real drag events sent to the main window's drop area.
#include "AppTestSupport.h"

#include "OptionKey.h"

#include "MainWindow.h"
#include "MainWindowView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QUrl>

using namespace apptest;

namespace {

// Each test gets a shown 400 by 300 main window, a stored destination and source list, and a
// promise folder under the test home. drag() drives the whole enter, move and drop sequence
// against that window.
class DropTest : public AppTest
{
protected:
    // Builds mime data with one local-file URL per path, in the given order. The paths need not
    // exist: several cases name files that were never made. The caller owns the data and must keep
    // it alive through drag(), because the events only hold a pointer to it.
    std::unique_ptr<QMimeData> filesDrag(const QStringList &paths)
    {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (const QString &p : paths)
            urls << QUrl::fromLocalFile(p);
        data->setUrls(urls);
        return data;
    }

    // Enters, moves over and drops on the drop area. Returns whether the enter and the drop
    // were accepted.
    std::pair<bool, bool> drag(QMimeData *data, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // The events go to dropArea itself, not to the window, and land at its centre so the point
        // lies inside it.
        MainWindowView *view = delegate->window()->dropArea;
        const QPoint at = view->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(view, &enter);
        // Being accepted is not enough: the enter counts only if the view also picked CopyAction
        // out of the copy-or-move it was offered.
        const bool entered = enter.isAccepted() && enter.dropAction() == Qt::CopyAction;
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(view, &move);
        // The move must answer exactly as the enter did. A refused enter followed by an accepted
        // move fails here.
        EXPECT_EQ(move.isAccepted(), entered) << "an update answers as the enter";
        QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(view, &drop);
        // carryOutAsked runs before the result is returned, so callers read the panels and runs
        // that the drop caused.
        carryOutAsked();
        return {entered, drop.isAccepted()};
    }

    void SetUp() override
    {
        // The base SetUp runs first. Every step below uses the delegate and settings that the
        // fixture provides.
        AppTest::SetUp();
        makeDelegate();
        delegate->window()->resize(400, 300);
        delegate->window()->show();
        // The Archive folder stored here is what opened-folder runs later resolve to
        // home()/Archive/WQ2. The source list starts with one entry so that joining can be checked
        // against it.
        settings().setObject(makeFolder(QStringLiteral("Archive")), QStringLiteral("destination"));
        settings().setObject(QStringList{"~/Library/Mail"}, QStringLiteral("foldersToScan"));
        // Mail data that is dropped is written into this folder, as the mail-data test checks by
        // comparing its file lists.
        promises = makeFolder(QStringLiteral("tmp"));
        delegate->window()->dropArea->setPromiseFolder(promises);
    }

    QString promises;
};

TEST(OptionKey, AltStandsForOption)
{
    // Alt counts whether it is held alone or together with Shift. Control alone and no modifier do
    // not count.
    EXPECT_TRUE(isOptionKeyIn(Qt::ShiftModifier | Qt::AltModifier));
    EXPECT_TRUE(isOptionKeyIn(Qt::AltModifier));
    EXPECT_FALSE(isOptionKeyIn(Qt::ControlModifier));
    EXPECT_FALSE(isOptionKeyIn(Qt::NoModifier));
    // Nobody holds a key on the off-screen platform.
    EXPECT_FALSE(isOptionKeyDown());
}

} // namespace

TEST_F(DropTest, WhatTheWindowAcceptsAndWhichBranchOpensIt)
{
    // One drop per case. messageBranch matters only when accepted is true: it tells the
    // destination panel apart from a folder run.
    struct Case
    {
        const char *name;
        QStringList files;
        bool accepted;
        bool messageBranch; // when accepted: the destination panel opens; otherwise a folder run
    };
    const QString dir = makeFolder(QStringLiteral("drops"));
    // Only Box.mbox/mbox and the two folders are created, so acceptance depends on names and
    // folder contents, not on whether a file exists. The last item decides: a.eml then notes.txt
    // is refused. Matching is case-sensitive and exact: .EML, .mboxes and a bare folder are
    // refused, while x.emlxpart is accepted and goes down the folder branch.
    const Case cases[] = {
        {"the last item decides: a.eml, b.pdf, c.emlx", {dir + "/a.eml", dir + "/b.pdf", dir + "/c.emlx"}, true, true},
        {"an mbox file", {dir + "/Inbox.mbox"}, true, true},
        {"a mailbox folder ending in .mbox that holds an mbox file", {QFileInfo(makeFile("drops/Box.mbox/mbox")).path()}, true, true},
        {"a folder ending in .mbox without an mbox file", {makeFolder("drops/Mail.mbox")}, false, false},
        {"a longer extension beginning with eml goes to the folder branch", {dir + "/x.emlxpart"}, true, false},
        {"a.eml then notes.txt last is refused", {dir + "/a.eml", dir + "/notes.txt"}, false, false},
        {"capitals fail every test", {dir + "/A.EML"}, false, false},
        {"a folder", {makeFolder("drops/folder")}, false, false},
        {"mboxes is no mbox", {dir + "/x.mboxes"}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Renders are cleared for each case so that each case sees only its own run.
        runs->renders.clear();
        const std::unique_ptr<QMimeData> data = filesDrag(c.files);
        const auto [entered, dropped] = drag(data.get());
        EXPECT_EQ(entered, c.accepted);
        EXPECT_EQ(dropped, c.accepted);
        const QList<QFileDialog *> panels = delegate->openChoosers();
        // The message branch opens exactly one window-modal panel parented to the main window, and
        // starts no run until the panel is answered.
        if (c.accepted && c.messageBranch) {
            ASSERT_EQ(panels.size(), 1);
            EXPECT_EQ(panels[0]->parentWidget(), delegate->window()) << "a sheet on the main window";
            EXPECT_EQ(panels[0]->windowModality(), Qt::WindowModal);
            EXPECT_TRUE(runs->renders.empty());
            // The panel is cancelled and events are processed before the next case, whose own
            // checks expect at most one panel.
            panels[0]->reject();
            QCoreApplication::processEvents();
        } else if (c.accepted) {
            EXPECT_TRUE(panels.isEmpty());
            ASSERT_EQ(runs->renders.size(), 1u);
            // The folder run covers exactly the dropped paths, unchanged.
            EXPECT_EQ(runs->renders[0].folders, c.files);
        } else {
            EXPECT_TRUE(panels.isEmpty());
            EXPECT_TRUE(runs->renders.empty()) << "a refused drop imports nothing";
        }
    }
    // Every panel was rejected, so nothing was handed over, and the drag destination setting was
    // never stored.
    EXPECT_TRUE(runs->severalEmails.empty()) << "every panel was cancelled";
    EXPECT_FALSE(settings().objectForKey(QStringLiteral("DraggedFilesDestination")).isValid());
}

TEST_F(DropTest, ADragIsHighlightedWhenAcceptedAndTheHintSaysWhyWhenRefused)
{
    MainWindowView *view = delegate->window()->dropArea;
    auto *hint = delegate->window()->findChild<QLabel *>(QStringLiteral("dropHint"));
    ASSERT_TRUE(hint);
    // The resting hint is kept so that every leave can be checked to restore it word for word.
    const QString resting = hint->text();
    EXPECT_FALSE(resting.contains(QStringLiteral("folders, on this window"))) << "the hint promises no folder drops";
    EXPECT_TRUE(resting.contains(QStringLiteral(".eml")));

    struct Case
    {
        const char *name;
        QStringList files;
        bool accepted;
        QString says; // part of the hint while the drag is over the window
    };
    const QString dir = makeFolder(QStringLiteral("feedback"));
    // Each refusal names its reason in the hint. An mbox folder with no mbox file and an unknown
    // file are both named by their file name.
    const Case cases[] = {
        {"a message file", {dir + "/a.eml"}, true, "Release to archive"},
        {"a folder", {makeFolder("feedback/Mail")}, false, "Preferences"},
        {"a .mbox folder without an mbox file", {makeFolder("feedback/INBOX.mbox")}, false, "INBOX.mbox holds no mbox file"},
        {"another file", {dir + "/notes.txt"}, false, "notes.txt is none"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<QMimeData> data = filesDrag(c.files);
        const QPoint at = view->rect().center();
        // Only CopyAction is offered here, unlike drag(), and no drop is ever sent.
        QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &enter);
        EXPECT_EQ(enter.dropAction() == Qt::CopyAction, c.accepted);
        QDragMoveEvent move(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &move);
        EXPECT_EQ(move.isAccepted(), c.accepted) << "a refused drag shows a refusing cursor";
        // The view shows that it will accept through its "highlighted" property, and only while an
        // accepted drag is over it.
        EXPECT_EQ(view->property("highlighted").toBool(), c.accepted);
        EXPECT_TRUE(hint->text().contains(c.says)) << hint->text().toStdString();
        // The hint's accessible name follows its text at every step.
        EXPECT_EQ(hint->accessibleName(), hint->text());
        // Leaving clears the highlight and puts the resting hint back.
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(view, &leave);
        EXPECT_FALSE(view->property("highlighted").toBool());
        EXPECT_EQ(hint->text(), resting);
    }
    // Without a drop, no case may have started a run or opened a panel.
    EXPECT_TRUE(runs->renders.empty());
    EXPECT_TRUE(delegate->openChoosers().isEmpty());
}

TEST_F(DropTest, ConfirmingThePanelRemembersTheFolderAndHandsTheFilesOverAfterADelay)
{
    const QString a = makeFile(QStringLiteral("drops/a.eml"));
    const QString c = makeFile(QStringLiteral("drops/c.emlx"));
    // b.pdf is never created, yet it is handed over with the others, in the order of the drop.
    const std::unique_ptr<QMimeData> data = filesDrag({a, home() + "/drops/b.pdf", c});
    drag(data.get());
    QFileDialog *panel = onlyChooser();
    ASSERT_TRUE(panel);
    // With no drag destination stored yet, the first panel opens in home()/Desktop.
    EXPECT_EQ(QDir(panel->directory()).canonicalPath(), QDir(home() + "/Desktop").canonicalPath())
        << "first time: the Desktop";
    const QString out = makeFolder(QStringLiteral("Out"));
    confirm(panel, out);
    // Right after confirming, nothing has been handed over yet. The wait below allows up to 2000
    // ms for the hand-over.
    EXPECT_TRUE(runs->severalEmails.empty()) << "handed over 0.3 s later";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runs->severalEmails.empty(); }, 2000));
    const OpenedFiles request = runs->severalEmails[0];
    EXPECT_EQ(request.filenames, (QStringList{a, home() + "/drops/b.pdf", c}));
    EXPECT_EQ(request.destination, out);
    // The chosen folder is stored as a file URL string and is read back as a local path.
    EXPECT_EQ(QUrl(settings().stringForKey("DraggedFilesDestination").value_or(QString())).toLocalFile(), out);

    // The next panel starts where the last one ended.
    const std::unique_ptr<QMimeData> again = filesDrag({a});
    drag(again.get());
    QFileDialog *next = onlyChooser();
    ASSERT_TRUE(next);
    // The second panel opens in the folder the first one confirmed.
    EXPECT_EQ(QDir(next->directory()).canonicalPath(), QDir(out).canonicalPath());
    next->reject();
}

TEST_F(DropTest, AltDropSendsThePdfsBesideTheLastFileWithoutAsking)
{
    const QString a = makeFile(QStringLiteral("one/a.eml"));
    const QString b = makeFile(QStringLiteral("two/b.emlx"));
    // A stored drag destination is set up front to show that an Alt drop neither uses it nor
    // overwrites it.
    settings().setObject(QUrl::fromLocalFile(home()).toString(), QStringLiteral("DraggedFilesDestination"));
    const std::unique_ptr<QMimeData> data = filesDrag({a, b});
    const auto [entered, dropped] = drag(data.get(), Qt::AltModifier);
    EXPECT_TRUE(entered);
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(delegate->openChoosers().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runs->severalEmails.empty(); }, 2000));
    // With Alt held, the destination is the folder of the last dropped file: b.emlx lies in
    // home()/two, so home()/two is used and no panel opens.
    EXPECT_EQ(runs->severalEmails[0].destination, home() + "/two");
    EXPECT_EQ(runs->severalEmails[0].filenames, (QStringList{a, b}));
    EXPECT_EQ(settings().stringForKey("DraggedFilesDestination"), QUrl::fromLocalFile(home()).toString())
        << "unchanged by an Option drop";
}

TEST_F(DropTest, MailDataIsDeliveredAsEmlFilesIntoTheTemporaryFolder)
{
    struct Case
    {
        const char *name;
        Qt::KeyboardModifiers modifiers;
    };
    // The same drop is made twice, once without modifiers and once with Alt. Both must write the
    // data into the promise folder.
    for (const Case &c : {Case{"the panel asks", Qt::NoModifier}, Case{"with Alt: the temporary folder itself", Qt::AltModifier}}) {
        SCOPED_TRACE(c.name);
        // Cleared so that the Alt case reads only its own hand-over at index 0.
        runs->severalEmails.clear();
        QMimeData data;
        const QByteArray message = "From: Ann <ann@example.com>\r\nSubject: Dragged\r\n\r\nBody\r\n";
        data.setData(QStringLiteral("message/rfc822"), message);
        // A drag may name a file as well; mail data wins, as promised files do.
        data.setUrls({QUrl::fromLocalFile(home() + "/elsewhere/readme.txt")});
        // The file list is taken before and after the drag so the new file can be found even when
        // an earlier case already left one there.
        const QStringList before = QDir(promises).entryList(QDir::Files);
        const auto [entered, dropped] = drag(&data, c.modifiers);
        EXPECT_TRUE(entered);
        EXPECT_TRUE(dropped);
        const QStringList after = QDir(promises).entryList(QDir::Files);
        // Exactly one new file appears, so the enter and the move wrote nothing.
        ASSERT_EQ(after.size(), before.size() + 1) << "one file per drop, none while moving";
        QString written;
        for (const QString &name : after)
            if (!before.contains(name))
                written = promises + "/" + name;
        EXPECT_TRUE(written.endsWith(QStringLiteral(".eml")));
        QFile f(written);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The written .eml holds the dropped bytes unchanged, CRLFs included.
        EXPECT_EQ(f.readAll(), message);
        if (c.modifiers & Qt::AltModifier) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !runs->severalEmails.empty(); }, 2000));
            // With Alt, the promise folder itself becomes the destination and the only file handed
            // over is the one just written.
            EXPECT_EQ(runs->severalEmails[0].destination, promises);
            EXPECT_EQ(runs->severalEmails[0].filenames, QStringList{written});
        } else {
            QFileDialog *panel = onlyChooser();
            ASSERT_TRUE(panel);
            panel->reject();
            QCoreApplication::processEvents();
        }
    }
}

TEST_F(DropTest, DataThatIsNoMailIsRefused)
{
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    // Plain text carries no files and no mail data, so both the enter and the drop are refused.
    EXPECT_EQ(drag(&text), std::make_pair(false, false));
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.com/a.eml"))});
    // An https URL is refused even though it ends in .eml.
    EXPECT_EQ(drag(&web), std::make_pair(false, false)) << "only local files are file names";
    EXPECT_TRUE(runs->renders.empty());
    EXPECT_TRUE(delegate->openChoosers().isEmpty());
}

// ---- Opened files (the program's arguments, or handed over by a later start) ----

TEST_F(DropTest, OpenedFoldersJoinTheSourcesOnceAndAreArchivedEachTime)
{
    const QString folder = makeFolder(QStringLiteral("MoreMail"));
    const QString second = makeFolder(QStringLiteral("EvenMore"));
    // The same two folders are opened twice. The second call must start a run but must not add the
    // folder again.
    for (int i = 0; i < 2; ++i)
        delegate->application({folder, second}, Qt::NoModifier);
    // Only the first opened item joins the sources, stored in its ~ form after the existing entry.
    EXPECT_EQ(settings().stringArrayForKey(QStringLiteral("foldersToScan")), (QStringList{"~/Library/Mail", "~/MoreMail"}))
        << "only the first item joins, and only once";
    ASSERT_EQ(runs->renders.size(), 2u);
    for (const RenderCall &r : runs->renders) {
        EXPECT_EQ(r.folders, (QStringList{folder, second})) << "the run is over the opened items";
        // Opened-item runs use the stored destination with duplicate skipping, like a Start.
        EXPECT_EQ(r.destination, home() + "/Archive/WQ2");
        EXPECT_TRUE(r.skipDuplicates);
    }
}

TEST_F(DropTest, AnOpenedMboxFolderWithoutAnMboxFileIsAFolder)
{
    // A folder named INBOX.mbox with no mbox file inside is handled as a plain folder. It opens no
    // chooser, runs at once and joins the sources as ~/Mail/V2/INBOX.mbox.
    const QString mailbox = makeFolder(QStringLiteral("Mail/V2/INBOX.mbox"));
    delegate->application({mailbox}, Qt::NoModifier);
    EXPECT_TRUE(delegate->openChoosers().isEmpty()) << "no destination asked for an mbox that is not there";
    ASSERT_EQ(runs->renders.size(), 1u);
    EXPECT_EQ(runs->renders[0].folders, QStringList{mailbox});
    EXPECT_TRUE(settings().stringArrayForKey(QStringLiteral("foldersToScan")).value_or(QStringList()).contains("~/Mail/V2/INBOX.mbox"));
}

TEST_F(DropTest, OpenedItemsThatAreNoFoldersStillRunButNeverJoin)
{
    const QString eml = makeFile(QStringLiteral("m/a.eml"));
    // A message file, a file that is not there, a missing path, capitals and an empty list are
    // each opened in turn. The first three still start runs, the empty list starts nothing, and
    // none of them joins the sources.
    delegate->application({eml, home() + "/m/notes.txt"}, Qt::NoModifier);
    delegate->application({home() + "/missing"}, Qt::NoModifier);
    delegate->application({makeFile(QStringLiteral("m/A.EML"))}, Qt::NoModifier);
    delegate->application({}, Qt::NoModifier);
    EXPECT_EQ(settings().stringArrayForKey(QStringLiteral("foldersToScan")), QStringList{"~/Library/Mail"});
    EXPECT_EQ(runs->renders.size(), 3u) << "an empty list does nothing";
    EXPECT_TRUE(delegate->openChoosers().isEmpty());
}
