// Folder runs over generated mail folders with the real renderer: jobs, counters, the archive,
// the log file, the file list and the progress reports.

#include "AppTestSupport.h"

using namespace apptest;

namespace {

// Runs folders into one fixed archive under the test's root, so the several runs of one test share
// that archive, its log file and its file list.
class FolderRun : public EngineTest
{
protected:
    // Queues the run, then serves the main thread until the run queue is empty (240 s by default).
    // A timeout fails only this expectation, and the run is still returned so its counters can be
    // checked. Passing false for skipDuplicates turns it into the export run tested below.
    std::shared_ptr<RenderEmailFolders> runFolders(const QStringList &folders, bool skipDuplicates = true)
    {
        auto run = runs.render(folders, archive(), skipDuplicates);
        EXPECT_TRUE(waitForRunQueue());
        return run;
    }
    QString archive() const { return path("dest/WQ2"); }
};

TEST_F(FolderRun, TwoHundredFiftyMessagesGoOutInJobsOf100_100_50)
{
    const QString inbox = path("mail/Inbox.mbox/Messages");
    makeMessages(inbox, 250, "Quarterly");
    recordJobs(true);

    auto run = runFolders({inbox});

    // 250 messages make two full jobs of 100 and a rest of 50. jobSizes sorts the jobs by their
    // first path, and the zero-padded four-digit file names make that the order of the messages.
    EXPECT_EQ(jobSizes(), (QList<int>{100, 100, 50}));
    EXPECT_EQ(run->numberToDo(), 250);
    EXPECT_EQ(run->numberScanned(), 250);
    EXPECT_EQ(run->numberDone(), 250);
    EXPECT_EQ(run->numberFailed(), 0);
    EXPECT_EQ(pdfsUnder(archive()).size(), 250);

    const QStringList log = logLines(archive());
    ASSERT_FALSE(log.isEmpty());
    // The log's last line counts this run's unseen emails and ends in a comma and a space.
    EXPECT_EQ(log.last(), "Archived 250 unseen emails to: " + archive() + ", ");
    const QStringList fileList = readLines(fileListIn(archive()));
    EXPECT_EQ(fileList.filter(".pdf,").size(), 250);

    EXPECT_EQ(sink.texts.mid(0, 3),
              (QStringList{"Starting email archive creation", "Source Folders: " + inbox,
                           "Destination Folder: " + archive()}));
    // The scan report is accepted with any handled count, but only one such report may appear.
    EXPECT_TRUE(sink.texts.contains("250 files scanned, 0 files handled")
                || sink.texts.filter(QRegularExpression("^250 files scanned, \\d+ files handled$")).size() == 1);
    EXPECT_EQ(sink.texts.last(), "Archived 250 emails in: " + archive() + ".");
    // The run's end follows its summary text; the status texts carry texts only.
    EXPECT_EQ(sink.endedAfterTexts, QList<qsizetype>{sink.texts.size()});
    EXPECT_FALSE(sink.texts.contains("updateButtonStatus"));
    ASSERT_FALSE(sink.amounts.isEmpty());
    EXPECT_EQ(sink.amounts.last(), (RunProgress{250, 250, true}));
    // A run with a destination stores archive format version 2 in the settings; the run without
    // one below leaves the key unset.
    EXPECT_EQ(settings().integerForKey("archiveFormatVersion"), 2);
}

TEST_F(FolderRun, HiddenFilesAreCountedButNeverArchived)
{
    const QString inbox = path("mail/Inbox.mbox/Messages");
    makeMessages(inbox, 3, "Visible", "emlx");
    writeFile(inbox + "/.hidden.emlx", emlxText(messageText("Hidden file", 90)));
    makeMessages(inbox + "/.secret", 2, "In hidden folder");
    // A folder and a symbolic link named like messages: counted and scanned, never in a job.
    QDir().mkpath(inbox + "/folder.emlx");
    QFile::link(inbox + "/0000.emlx", inbox + "/link.emlx");
    recordJobs(true);

    auto run = runFolders({inbox});

    // Worked: 3 visible files, the hidden file, 2 messages in the hidden folder, and the folder
    // and link named like messages give 8 counted.
    EXPECT_EQ(run->numberToDo(), 3 + 1 + 2 + 2);
    // Only the 3 visible messages plus the folder and the link are scanned; the hidden file and
    // the hidden folder's messages are counted but not scanned.
    EXPECT_EQ(run->numberScanned(), 3 + 2);
    EXPECT_EQ(jobSizes(), QList<int>{3});
    EXPECT_EQ(run->numberDone(), 3);
    const QStringList pdfs = pdfsUnder(archive());
    ASSERT_EQ(pdfs.size(), 3);
    for (const QString &pdf : pdfs)
        EXPECT_TRUE(QFileInfo(pdf).fileName().contains("Visible")) << pdf.toStdString();
}

TEST_F(FolderRun, AFolderListedTwiceGoesOutTwiceAndIsArchivedOnce)
{
    const QString inbox = path("mail/Inbox.mbox/Messages");
    makeMessages(inbox, 3, "Twice");
    recordJobs(true);

    auto run = runFolders({inbox, inbox});

    // Each listing of the folder is its own job of 3, and both count towards the 6 done, yet the
    // archive ends with only 3 PDFs.
    EXPECT_EQ(jobSizes(), (QList<int>{3, 3}));
    EXPECT_EQ(run->numberToDo(), 6);
    EXPECT_EQ(run->numberDone(), 6);
    EXPECT_EQ(pdfsUnder(archive()).size(), 3);
    EXPECT_TRUE(sink.texts.contains("Archived 6 emails in: " + archive() + "."));
}

TEST_F(FolderRun, ARunWithoutMessagesStartsNoProcessAndReportsZero)
{
    const QString missing = path("mail/Gone.mbox");
    QDir().mkpath(path("mail/Empty.mbox"));
    recordJobs(false);

    auto run = runFolders({missing, path("mail/Empty.mbox")});

    EXPECT_TRUE(jobSizes().isEmpty());
    EXPECT_EQ(run->numberToDo(), 0);
    // A run with nothing to do still writes its log line with a count of 0 and leaves an empty
    // file list.
    EXPECT_EQ(logLines(archive()),
              QStringList{"Archived 0 unseen emails to: " + archive() + ", "});
    EXPECT_TRUE(readFile(fileListIn(archive())).isEmpty());
    EXPECT_TRUE(sink.texts.contains("Archived 0 emails in: " + archive() + "."));
    EXPECT_EQ(settings().integerForKey("archiveFormatVersion"), 2);
}

TEST_F(FolderRun, ARunWithoutDestinationArchivesNothing)
{
    makeMessages(path("mail/Inbox.mbox"), 2, "Nowhere");
    recordJobs(false);

    auto run = runs.render({path("mail/Inbox.mbox")}, QString(), true);
    ASSERT_TRUE(waitForRunQueue());

    EXPECT_TRUE(jobSizes().isEmpty());
    EXPECT_EQ(run->numberToDo(), 0);
    EXPECT_EQ(sink.texts, (QStringList{"No destination folder: nothing archived"}));
    EXPECT_EQ(sink.ended, 1);
    EXPECT_FALSE(settings().objectForKey("archiveFormatVersion").isValid());
}

TEST_F(FolderRun, TheLogFileAndFileListHoldOneRunOnly)
{
    // Leftovers of an earlier run in the archive's log and file list must be replaced, not
    // appended to.
    writeFile(logIn(archive()), "an older run\n");
    writeFile(fileListIn(archive()), "an older file,\t\t,2013-07-05 10:00:00 +0000\n");
    recordJobs(false);

    runFolders({path("mail/None.mbox")});

    EXPECT_EQ(logLines(archive()),
              QStringList{"Archived 0 unseen emails to: " + archive() + ", "});
    EXPECT_TRUE(readFile(fileListIn(archive())).isEmpty());
}

TEST_F(FolderRun, ExportRunWritesEveryMessageAgainIntoADatedExportsFolder)
{
    const QString inbox = path("mail/Inbox.mbox/Messages");
    makeMessages(inbox, 2, "Export me");
    recordJobs(true);
    runFolders({inbox});
    ASSERT_EQ(pdfsUnder(archive()).size(), 2);

    // With skipDuplicates false, every message is written again into a new folder under the
    // archive's Exports folder. That folder is named by date and time, with dots between the
    // time's parts, a Z and a trailing space.
    auto exportRun = runFolders({inbox}, false);

    const QString exportFolder = exportRun->destination();
    EXPECT_TRUE(exportFolder.startsWith(archive() + "/Exports/")) << exportFolder.toStdString();
    EXPECT_TRUE(QFileInfo(exportFolder).fileName().contains(QRegularExpression("^\\d{4}-\\d{2}-\\d{2} \\d{2}\\.\\d{2}\\.\\d{2}Z $")))
        << exportFolder.toStdString();
    EXPECT_EQ(pdfsUnder(exportFolder).size(), 2);
    EXPECT_EQ(exportRun->numberDone(), 2);
    EXPECT_TRUE(QFileInfo::exists(logIn(exportFolder)));
    const QStringList jobs = readLines(path("jobs.txt"));
    ASSERT_EQ(jobs.size(), 2);
    EXPECT_EQ(runs.opQ().operationCount(), 0);
}

} // namespace
