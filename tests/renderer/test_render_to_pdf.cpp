// vantorel's frame: the render queue, cache folders, the work-folder removal, the destination
// rules, the error lines, the job's truth values, the time budget and the tick.

#include "FileListWriter.h"
#include "RenderAppDelegate.h"
#include "AttachmentSaver.h"
#include "FileList.h"
#include "RenderCache.h"
#include "RenderLimits.h"
#include "RenderToPDF.h"
#include "RendererTestSupport.h"
#include "TestFiles.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "GateOperation.h"
#include "StandardErrorCapture.h"

#include <QCoreApplication>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using rendertest::readFile;
using rendertest::writeFile;

namespace {

// Points $XDG_CACHE_HOME at a temporary folder for one test.
class CacheHome
{
public:
    // Saves the old value together with whether it was set at all, so the destructor can tell an
    // unset variable from an empty one. dir_ is declared first, so it is already made when the
    // body uses its path.
    CacheHome() : old_(qgetenv("XDG_CACHE_HOME")), hadOld_(qEnvironmentVariableIsSet("XDG_CACHE_HOME"))
    {
        qputenv("XDG_CACHE_HOME", QFile::encodeName(dir_.path()));
    }
    // Runs before dir_ is destroyed, so the variable no longer points at the folder once the
    // folder is gone.
    ~CacheHome()
    {
        if (hadOld_)
            qputenv("XDG_CACHE_HOME", old_);
        else
            qunsetenv("XDG_CACHE_HOME");
    }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QByteArray old_;
    bool hadOld_;
};


TEST(RenderQueue, RenderConfiguresAndQueuesOneOperation)
{
    // holdWorker keeps the queue's worker busy until gate->release is fulfilled, so the new
    // operation stays queued while it is inspected.
    auto gate = testsupport::holdWorker(RenderToPDF::opQ());

    auto job = std::make_shared<RenderJob>();
    job->foldersToExclude = {QStringLiteral("/mail/Junk")};
    job->destinationFolder = QStringLiteral("/archive");
    const auto op = RenderToPDF::render(QStringLiteral("/mail/a.eml"), job);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->itemPath, "/mail/a.eml");
    EXPECT_EQ(op->job, job);
    // Without a job an operation has the defaults of one.
    EXPECT_TRUE(RenderToPDF().job);
    EXPECT_TRUE(RenderToPDF().job->skipDuplicates);
    EXPECT_EQ(RenderToPDF::operationCount(), 2);

    // A cancelled operation leaves the queue without doing anything.
    op->cancel();
    // Releasing the gate lets the queue drain. The cancelled operation is taken off the count
    // without running, and its item path is untouched.
    gate->release.set_value();
    RenderToPDF::opQ().waitUntilAllOperationsAreFinished();
    EXPECT_EQ(RenderToPDF::operationCount(), 0);
    EXPECT_EQ(op->itemPath, "/mail/a.eml");
}

TEST(CacheFolders, CacheFolderIsMadeUnderTheUsersCacheFolder)
{
    CacheHome home;
    const QString folder = RenderCache::cacheFolder(QStringLiteral("renderToPDF/one_two"));
    // The folder is the cache home, a fixed application folder, "stuff.noindex" and then the
    // relative name given, and it is created on demand.
    EXPECT_EQ(folder, home.path() + "/com.brindlewick.quillmoor/stuff.noindex/renderToPDF/one_two");
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST(CacheFolders, RemovesOnlyFoldersInsideTheCacheFolder)
{
    CacheHome home;
    QTemporaryDir outside;
    const QString work = RenderCache::cacheFolder(QStringLiteral("renderToPDF/work"));
    writeFile(work + "/thisEmail.html", "<html></html>");
    writeFile(work + "/parts/a.png", "png");
    writeFile(outside.filePath("Caches/keep/file.txt"), "mine");
    writeFile(outside.filePath("target/file.txt"), "mine too");
    // A link inside the cache that points outside it; removal must not follow the link into the
    // target.
    const QString link = RenderCache::cacheFolder(QStringLiteral("renderToPDF")) + "/link";
    ASSERT_EQ(::symlink(QFile::encodeName(outside.filePath("target")).constData(), QFile::encodeName(link).constData()), 0);

    struct Case
    {
        QString path;
        bool removed;
        QString witness; // a file that tells whether it went
    };
    const QString root = RenderCache::cacheRoot();
    // Each case pairs a path with a witness file. The cases are a folder outside the cache, the
    // link, a path that climbs above the root with "..", the root itself and an empty path, none
    // of which may delete anything, and then the real work folder below the root, which must go.
    const Case cases[] = {
        {outside.filePath("Caches/keep"), false, outside.filePath("Caches/keep/file.txt")},
        {link, false, outside.filePath("target/file.txt")},
        {root + "/renderToPDF/../../../" + QFileInfo(outside.path()).fileName(), false,
         outside.filePath("target/file.txt")},
        {root, false, root + "/renderToPDF"},
        {QString(), false, root + "/renderToPDF"},
        {work, true, work + "/parts/a.png"},
    };
    for (const Case &c : cases) {
        RenderCache::removeAllFilesUnder(c.path);
        EXPECT_EQ(!QFileInfo::exists(c.witness), c.removed) << c.path.toStdString();
    }
    // The work folder itself is removed, not just its contents.
    EXPECT_FALSE(QFileInfo::exists(work));
}

TEST(CacheFolders, ARelativeCacheHomeIsIgnored)
{
    const QByteArray old = qgetenv("XDG_CACHE_HOME");
    const QByteArray oldHome = qgetenv("HOME");
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CACHE_HOME", "relative/cache");
    // A relative XDG_CACHE_HOME is ignored and the root falls back to $HOME/.cache. The variables
    // are put back before the assertion so that a failure does not leave them changed.
    const QString root = RenderCache::cacheRoot();
    qputenv("XDG_CACHE_HOME", old);
    qputenv("HOME", oldHome);
    EXPECT_EQ(root, home.path() + "/.cache/com.brindlewick.quillmoor/stuff.noindex");
}

TEST(CacheFolders, WorkFoldersOfProcessesThatNoLongerRunAreRemoved)
{
    CacheHome home;
    // A process number that is free: a child that has ended and been reaped.
    const qint64 child = testsupport::endedProcessId();
    // Work folders are named 1.5_0_<process>_<n>. Only the folder whose process has ended is
    // removed; this process's folder, its parent's folder and a folder whose name does not fit the
    // pattern all stay.
    const QString gone = RenderCache::cacheFolder(QStringLiteral("renderToPDF/1.5_0_%1_77").arg(child));
    const QString mine = RenderCache::cacheFolder(QStringLiteral("renderToPDF/1.5_0_%1_78").arg(::getpid()));
    const QString running = RenderCache::cacheFolder(QStringLiteral("renderToPDF/1.5_0_%1_79").arg(::getppid()));
    const QString other = RenderCache::cacheFolder(QStringLiteral("renderToPDF/not a work folder"));
    writeFile(gone + "/thisEmail.html", "<html></html>");
    RenderCache::removeAbandonedWorkFolders();
    EXPECT_FALSE(QFileInfo::exists(gone));
    EXPECT_TRUE(QFileInfo::exists(mine));
    EXPECT_TRUE(QFileInfo::exists(running));
    EXPECT_TRUE(QFileInfo::exists(other));
}

TEST(DestinationRules, NeedToBuildPDFOnlyWhereNothingExists)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("file.pdf"), "%PDF");
    QDir(dir.path()).mkdir("folder.pdf");
    ::symlink("/nonexistent/target", QFile::encodeName(dir.filePath("dangling.pdf")).constData());
    // Anything at the path counts as existing, whether a file, a folder or even a dangling link;
    // only a free path needs a PDF built.
    EXPECT_FALSE(RenderToPDF::needToBuildPDF(dir.filePath("file.pdf")));
    EXPECT_FALSE(RenderToPDF::needToBuildPDF(dir.filePath("folder.pdf")));
    EXPECT_FALSE(RenderToPDF::needToBuildPDF(dir.filePath("dangling.pdf")));
    EXPECT_TRUE(RenderToPDF::needToBuildPDF(dir.filePath("free.pdf")));
}

TEST(DestinationRules, FindUnusedPathNumbersTakenNames)
{
    struct Case
    {
        QStringList taken;
        QString expected; // relative to the folder; "X.pdf" when all are taken
    };
    // X.pdf and X 1.pdf to X 1000.pdf. When all of them are taken, findUnusedPath gives back the
    // path it was given.
    QStringList all{QStringLiteral("X.pdf")};
    for (int n = 1; n <= 1000; ++n)
        all << QStringLiteral("X %1.pdf").arg(n);
    // The lowest free number is taken: with X 2.pdf taken and X 1.pdf free, the answer is X 1.pdf.
    const Case cases[] = {
        {{}, "X.pdf"},
        {{"X.pdf"}, "X 1.pdf"},
        {{"X.pdf", "X 1.pdf"}, "X 2.pdf"},
        {{"X.pdf", "X 2.pdf"}, "X 1.pdf"},
        {all, "X.pdf"},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        for (const QString &name : c.taken)
            writeFile(dir.filePath(name), "x");
        EXPECT_EQ(RenderToPDF::findUnusedPath(dir.filePath("X.pdf")), dir.filePath(c.expected))
            << c.taken.size() << " taken";
    }
}

TEST(DestinationRules, FindUnusedPathGivesTheDecomposedForm)
{
    QTemporaryDir dir;
    const QString composed = dir.filePath(QString::fromUtf8("Caf\xC3\xA9.pdf"));
    const QString decomposed = composed.normalized(QString::NormalizationForm_D);
    ASSERT_NE(composed, decomposed);
    // The returned file name is in decomposed form (NFD), and when that is taken the number goes
    // after the decomposed stem.
    EXPECT_EQ(RenderToPDF::findUnusedPath(composed), decomposed);
    writeFile(decomposed, "x");
    EXPECT_EQ(RenderToPDF::findUnusedPath(composed),
              dir.filePath(QString::fromUtf8("Cafe\xCC\x81 1.pdf")));
}

TEST(DestinationRules, FindUnusedPathLeavesTheFoldersAsTheyAre)
{
    // Folders that exist under composed names (a destination the user chose, mailbox folders
    // made before) stay the same folders; only the PDF's own name is decomposed.
    QTemporaryDir dir;
    // mkpath creates the folders under their composed names; the result must keep them as they
    // are, since changing them would point at folders that do not exist.
    const QString folder = dir.filePath(QString::fromUtf8("Archiv f\xC3\xBCr Ren\xC3\xA9" "e/2021/3"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString composed = folder + QString::fromUtf8("/Caf\xC3\xA9.pdf");
    const QString decomposedName = QString::fromUtf8("Cafe\xCC\x81");
    EXPECT_EQ(RenderToPDF::findUnusedPath(composed), folder + "/" + decomposedName + ".pdf");
    writeFile(folder + "/" + decomposedName + ".pdf", "x");
    EXPECT_EQ(RenderToPDF::findUnusedPath(composed), folder + "/" + decomposedName + " 1.pdf");
}

TEST(DestinationRules, APdfNameIsTakenInEitherUnicodeForm)
{
    // A run that skips duplicates writes the name as given (composed here), one that does not
    // writes it decomposed: either PDF keeps the other run from writing a look-alike beside it.
    QTemporaryDir dir;
    const QString composed = dir.filePath(QString::fromUtf8("Caf\xC3\xA9.pdf"));
    const QString decomposed = dir.filePath(QString::fromUtf8("Cafe\xCC\x81.pdf"));

    writeFile(decomposed, "x");
    // A decomposed file blocks the composed name, and a composed file blocks it too, while the
    // next free name is still given in decomposed form.
    EXPECT_FALSE(RenderToPDF::needToBuildPDF(composed));
    QFile::remove(decomposed);
    EXPECT_TRUE(RenderToPDF::needToBuildPDF(composed));

    writeFile(composed, "x");
    EXPECT_FALSE(RenderToPDF::needToBuildPDF(composed));
    EXPECT_EQ(RenderToPDF::findUnusedPath(composed), dir.filePath(QString::fromUtf8("Cafe\xCC\x81 1.pdf")));
}

TEST(DestinationRules, AMessageTakesTheNextFreeNameBesideAnotherMessagesPdf)
{
    // Skipping duplicates: the message's own PDF (recorded, or made before PDFs recorded their
    // message) is kept and none is made; another message's PDF of the same name makes it take
    // the next free one.
    const platform::MessageSource self = platform::MessageSource::of("/mail/Inbox/1.eml", "this message");
    const platform::MessageSource other = platform::MessageSource::of("/mail/Inbox/2.eml", "another message");
    struct Entry
    {
        const char *name;
        const platform::MessageSource *source; // none: a PDF that records no message
        bool folder = false;
    };
    struct Case
    {
        const char *what;
        QList<Entry> entries;
        const char *expected; // the path given, or "" when no PDF is to be made
    };
    // A result of "" means pathForThisMessage gives no path, because the message already has its
    // PDF, including the case of a PDF that records no message. A folder of that name, like
    // another message's PDF, pushes the message on to the next number.
    const Case cases[] = {
        {"nothing there", {}, "X.pdf"},
        {"its own PDF", {{"X.pdf", &self}}, ""},
        {"a PDF that names no message", {{"X.pdf", nullptr}}, ""},
        {"another message's PDF", {{"X.pdf", &other}}, "X 1.pdf"},
        {"its own PDF under the next name", {{"X.pdf", &other}, {"X 1.pdf", &self}}, ""},
        {"two others", {{"X.pdf", &other}, {"X 1.pdf", &other}}, "X 2.pdf"},
        {"a folder of that name", {{"X.pdf", nullptr, true}}, "X 1.pdf"},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        bool recorded = true;
        for (const Entry &e : c.entries) {
            if (e.folder) {
                QDir(dir.path()).mkdir(e.name);
                continue;
            }
            writeFile(dir.filePath(e.name), "%PDF");
            if (e.source)
                recorded = recorded && e.source->recordOn(dir.filePath(e.name)) == 0;
        }
        // Recording needs extended attributes; without them the whole test is skipped instead of
        // failing.
        if (!recorded)
            GTEST_SKIP() << "this file system holds no extended attributes";
        // Set to true beforehand, so the test can see that the function clears it whenever it
        // finds a name or finds the message's own PDF.
        bool allTaken = true;
        const std::optional<QString> path = RenderToPDF::pathForThisMessage(dir.filePath("X.pdf"), self, &allTaken);
        EXPECT_EQ(path.value_or(QString()), *c.expected ? dir.filePath(c.expected) : QString()) << c.what;
        EXPECT_FALSE(allTaken) << c.what;
    }
}

TEST(AttachmentLines, EveryFileAndFolderBelowTheAttachmentFolderGetsALine)
{
    QTemporaryDir dir;
    const QString list = dir.filePath("list.txt");
    // Lines go to the file list through this handle; setting it back to null afterwards closes and
    // forgets it before the file is read.
    FileList::setFileListHandle(platform::fileHandleForLoggingAtPath(list, 0));
    RenderToPDF op;
    op.destinationPDF = dir.filePath("2013-07-04 09.05.03Z Figures.pdf");
    // No attachment folder exists yet, so nothing is written.
    AttachmentSaver(op).writeAttachmentInfoToRecordingFile();
    EXPECT_TRUE(readFile(list).isEmpty()) << "no attachment folder, no lines";

    // The folder is derived from the destination PDF's path.
    const QString folder = AttachmentSaver(op).attachmentFolder();
    writeFile(folder + "/sub/a.txt", "a");
    writeFile(folder + "/sub/b.txt", "b");
    AttachmentSaver(op).writeAttachmentInfoToRecordingFile();
    FileList::setFileListHandle(nullptr);

    QStringList paths;
    // Each line starts with the path, followed by ",\t\t,"; the lines are sorted because the
    // listing order is not fixed. Entries below the folder are listed, but the folder itself is
    // not.
    for (const QByteArray &line : readFile(list).split('\n'))
        if (!line.isEmpty())
            paths << QString::fromUtf8(line.left(line.indexOf(",\t\t,")));
    paths.sort();
    EXPECT_EQ(paths, (QStringList{folder + "/sub", folder + "/sub/a.txt", folder + "/sub/b.txt"}));
}

TEST(ErrorLines, WriteToErrorFileWritesOneUtf8LineToStandardOutput)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("stdout.txt");
    // Flushing first keeps earlier buffered output out of the file. stdout is then redirected to
    // the file with dup2 and restored from the saved copy afterwards.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int fd = ::open(QFile::encodeName(out).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ::dup2(fd, STDOUT_FILENO);
    RenderToPDF op;
    op.writeToErrorFile(QString::fromUtf8("Could be missing/corrupt attachments for : /WQ2/Gr\xC3\xBC\xC3\x9F" "e.pdf"));
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(fd);
    // The exact UTF-8 bytes plus a single newline.
    EXPECT_EQ(readFile(out), QByteArray("Could be missing/corrupt attachments for : /WQ2/Gr\xC3\xBC\xC3\x9F" "e.pdf\n"));
}

TEST(JobValues, TruthValuesReadAsThePlatformReadsThem)
{
    struct Case
    {
        QVariant value;
        bool whenMissing;
        bool expected;
    };
    // A missing value gives whenMissing. Non-zero numbers are true, "YES" and "true" are true, and
    // a string with leading spaces, a sign and zeros is read as its number. "0", "no" and an empty
    // string are false even when whenMissing is true, and a byte array is not read as a string, so
    // "1" as bytes is false.
    const Case cases[] = {
        {QVariant(), true, true},
        {QVariant(), false, false},
        {true, false, true},
        {false, true, false},
        {qint64(1), false, true},
        {qint64(0), true, false},
        {2.5, false, true},
        {QStringLiteral("YES"), false, true},
        {QStringLiteral("no"), true, false},
        {QStringLiteral("true"), false, true},
        {QStringLiteral("  +0001"), false, true},
        {QStringLiteral("0"), true, false},
        {QString(), true, false},
        {QByteArray("1"), true, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RenderAppDelegate::jobBool(c.value, c.whenMissing), c.expected) << c.value.toString().toStdString();
}

TEST(TimeBudget, TwentySecondsPlusThirtyPerMessagePlusMuchPerMboxAndRoomForOneMessagesLimits)
{
    struct Case
    {
        int eml;
        int mbox;
        double budget;
    };
    // A message may take 10 s for its pictures, 20 s to load and 45 s to print: 45 s more than
    // its 30 s, which every job of messages has on top.
    const Case cases[] = {{0, 0, 20.0}, {1, 0, 95.0}, {1, 1, 100095.0}, {2, 0, 125.0}, {100, 0, 3065.0}};
    for (const Case &c : cases) {
        QVariantList eml, mbox;
        for (int i = 0; i < c.eml; ++i)
            eml << QStringLiteral("/m/%1.eml").arg(i);
        for (int i = 0; i < c.mbox; ++i)
            mbox << QStringLiteral("/m/%1.mbox").arg(i);
        QVariantMap job{{"destinationFolder", "/d"}, {"emlFiles", eml}};
        if (c.mbox > 0)
            job.insert("mboxFiles", mbox);
        EXPECT_DOUBLE_EQ(RenderAppDelegate::timeBudget(job), c.budget);
    }
}

TEST(TimeBudget, AMessageAloneInItsJobCanUseAllItsLimitsAlsoWhenTheyAreScaled)
{
    RenderJob one;
    one.emlEntryCount = 1;
    for (const double factor : {1.0, 0.1, 3.0}) {
        // scaled multiplies every limit. messageSeconds is 10+20+45 = 75, and the budget for one
        // message is 20+75 = 95, so a factor of 0.1 gives 9.5; the millisecond limits are rounded
        // with qRound.
        const RenderLimits limits = RenderLimits().scaled(factor);
        EXPECT_DOUBLE_EQ(limits.messageSeconds(), 75.0 * factor);
        EXPECT_DOUBLE_EQ(limits.timeBudget(one), 95.0 * factor) << factor;
        EXPECT_EQ(limits.loadMs, qRound(20000 * factor));
        EXPECT_EQ(limits.printMs, qRound(45000 * factor));
        EXPECT_EQ(limits.frameWaitMs, qRound(1000 * factor));
    }
}

// The job dictionary is read once into the typed job, with the renderer's settings.
TEST(RenderJobValue, ReadsTheDictionaryAndTheSettingsOnce)
{
    QTemporaryDir dir;
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    // Points the settings at the temporary folder; the assertion confirms that
    // standardUserDefaults really uses it before anything is written.
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    platform::UserDefaults &settings = platform::UserDefaults::standardUserDefaults();
    ASSERT_TRUE(settings.filePath().startsWith(dir.path()));

    // The 7 is not a path: it is left out of emlFiles but still counted in emlEntryCount, and
    // lastEmlEntry is the last string. "YES" and 0 are read under the jobBool rules.
    const QVariantMap dictionary{{"emlFiles", QVariantList{"/m/a.eml", 7, "/m/b.eml"}},
                                 {"mboxFiles", QVariantList{"/m/x.mbox"}},
                                 {"foldersToExclude", QStringList{"/m/Junk"}},
                                 {"destinationFolder", "/d"},
                                 {"useDestinationAsIs", "YES"},
                                 {"skipDuplicates", 0}};
    RenderJob job = RenderAppDelegate::jobFromDictionary(dictionary);
    EXPECT_EQ(job.emlFiles, (QStringList{"/m/a.eml", "/m/b.eml"}));
    EXPECT_EQ(job.emlEntryCount, 3);
    EXPECT_EQ(job.lastEmlEntry, "/m/b.eml");
    EXPECT_EQ(job.foldersToExclude, QStringList{"/m/Junk"});
    EXPECT_EQ(job.destinationFolder, "/d");
    EXPECT_TRUE(job.useDestinationAsIs);
    EXPECT_FALSE(job.useDestinationAsIsYearMonth);
    EXPECT_FALSE(job.skipDuplicates);
    EXPECT_FALSE(job.makeWindowsFriendlyFilenames);
    EXPECT_FALSE(job.dontAddTinyHeaders);
    EXPECT_DOUBLE_EQ(job.timeBudget(), 20.0 + 90.0 + 100000.0);

    struct Case
    {
        QVariantMap dictionary;
        QVariant windowsSetting;   // invalid: none stored
        QVariant tinySetting;
        bool windows;
        bool noTiny;
    };
    // A dictionary key always wins over a stored setting. Without the key, a stored windows
    // setting is read as a truth value, while any stored tiny-headers setting turns tiny headers
    // off.
    const Case cases[] = {
        {{{"MakeWindowsFriendlyFilenames", true}, {"DontAddTinyHeaders", "1"}}, {}, {}, true, true},
        {{}, QStringLiteral("YES"), {}, true, false},
        {{}, false, false, false, true},   // any stored tiny-headers setting counts, false too
        {{{"MakeWindowsFriendlyFilenames", false}}, false, {}, false, false},
    };
    for (const Case &c : cases) {
        // Both settings are cleared before each case, so an earlier case cannot leak into the
        // next.
        settings.removeObjectForKey(QStringLiteral("MakeWindowsFriendlyFilenames"));
        settings.removeObjectForKey(QStringLiteral("DontAddTinyHeaders"));
        if (c.windowsSetting.isValid()) {
            ASSERT_TRUE(settings.setObject(c.windowsSetting, QStringLiteral("MakeWindowsFriendlyFilenames")));
        }
        if (c.tinySetting.isValid()) {
            ASSERT_TRUE(settings.setObject(c.tinySetting, QStringLiteral("DontAddTinyHeaders")));
        }
        job = RenderAppDelegate::jobFromDictionary(c.dictionary);
        EXPECT_EQ(job.makeWindowsFriendlyFilenames, c.windows);
        EXPECT_EQ(job.dontAddTinyHeaders, c.noTiny);
    }
    // Removes what the cases stored and puts the configuration folder back.
    settings.removeObjectForKey(QStringLiteral("MakeWindowsFriendlyFilenames"));
    settings.removeObjectForKey(QStringLiteral("DontAddTinyHeaders"));
    if (savedConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", savedConfig);
}

// The tick with the clock and the queue in the test's hands (the delegate is never launched, so
// its launch time is 0).
TEST(Tick, EndsWithZeroWhenEmptyAndSeventeenAfterTheBudget)
{
    struct Case
    {
        int pending;
        double now;
        int expectedStatus; // -1: the run goes on
        int failed = 0;     // messages that could not be rendered
    };
    // The budget for the single message is 95 s. Exactly 95 s keeps running, and anything beyond
    // exits with 17 while operations are pending. An empty queue exits with 0, even after the
    // budget is spent, unless a message failed, in which case it exits with 19.
    const Case cases[] = {
        {1, 10.0, -1},
        {1, 95.0, -1},      // exactly the budget: not yet
        {1, 95.001, 17},
        {0, 10.0, 0},
        {0, 1000.0, 0},     // empty queue wins over a spent budget
        {0, 10.0, 19, 1},   // a message without its PDF: not done
        {1, 10.0, -1, 1},
        {1, 95.001, 17, 1},
    };
    const QVariantMap job{{"destinationFolder", "/nonexistent/d"}, {"emlFiles", QVariantList{"/m/last.eml"}}};
    for (const Case &c : cases) {
        // A fresh delegate for each case. The hooks replace the clock, the queue counts and the
        // process exit, so areWeDone can be driven without the process ending.
        RenderAppDelegate delegate(job);
        int status = -1;
        delegate.clock = [&] { return c.now; };
        delegate.pendingOperations = [&] { return c.pending; };
        delegate.failedOperations = [&] { return c.failed; };
        delegate.exitProcess = [&](int s) { status = s; };
        delegate.areWeDone();
        EXPECT_EQ(status, c.expectedStatus) << c.pending << " pending at " << c.now;
        // While the run goes on, the stored status stays the one for other termination.
        if (c.expectedStatus < 0) {
            EXPECT_EQ(delegate.exitStatus(), RenderAppDelegate::kStatusOtherTermination);
        }
    }
}

TEST(Tick, EveryMessageNotDoneWhenTheBudgetIsSpentGetsItsLineBeforeSeventeen)
{
    // Work folders go to a temporary cache.
    CacheHome cache;
    QTemporaryDir dir;
    const QString destination = dir.filePath("WQ2");
    const QString inbox = dir.filePath("mail/Inbox");
    const QByteArray message = "From: a@example.org\nSubject: Held\nDate: Thu, 04 Jul 2013 09:05:03 +0000\n\nText\n";
    writeFile(inbox + "/held.eml", message);
    writeFile(inbox + "/waiting.eml", message);
    const QStringList messages = {inbox + "/gone.eml", inbox + "/held.eml", inbox + "/waiting.eml"};

    // The error lines are written to standard output, which is captured here.
    testsupport::StandardErrorCapture out(STDOUT_FILENO);
    RenderAppDelegate delegate({{"destinationFolder", destination}, {"emlFiles", messages}});
    double now = 0;
    int status = -1;
    delegate.clock = [&] { return now; };
    delegate.exitProcess = [&](int s) { status = s; };
    delegate.applicationDidFinishLaunching();
    // The first message is refused at once, with its own line. The second has its PDF's place
    // and then waits for the main thread to load its page: this thread keeps it waiting. The
    // third has not started.
    const QString pdfFolder = destination + inbox + "/2013/7";
    for (int i = 0; i < 30000 && !QFileInfo(pdfFolder).isDir(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(QFileInfo(pdfFolder).isDir());
    // Jumping the clock far past the budget ends the run as out of time.
    now = 1000;
    delegate.areWeDone();
    EXPECT_EQ(status, RenderAppDelegate::kStatusOutOfTime);
    // The held message goes on once the main thread turns; the waiting one never starts.
    while (RenderToPDF::operationCount() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    const QString pdf = pdfFolder + "/2013-07-04 09.05.03Z  Held.pdf";
    // The missing message gets its own reason. The held one names its PDF, because its path was
    // already chosen, while the waiting one only says "a PDF", and no PDF is written.
    EXPECT_EQ(QString::fromUtf8(out.text()),
              QStringLiteral("Could not render %1 into a PDF: it does not exist\n"
                             "Could not render %2 into %3: its job ran out of time\n"
                             "Could not render %4 into a PDF: its job ran out of time\n")
                  .arg(messages.at(0), messages.at(1), pdf, messages.at(2)));
    EXPECT_FALSE(QFileInfo::exists(pdf));
}

TEST(Launch, EmptyJobMakesTheFolderAndFileListAndEndsWithZero)
{
    QTemporaryDir dir;
    // Several levels that do not exist yet; launching creates all of them.
    const QString destination = dir.filePath("deep/er/destination");
    RenderAppDelegate delegate({{"destinationFolder", destination}, {"skipDuplicates", false}});
    int status = -1;
    delegate.exitProcess = [&](int s) { status = s; };
    delegate.applicationDidFinishLaunching();
    EXPECT_TRUE(QFileInfo(destination).isDir());
    // The file list is created inside the destination and its handle is kept open.
    const QString list = destination + "/Quillmoor File List.txt";
    EXPECT_TRUE(QFileInfo(list).isFile());
    ASSERT_TRUE(FileList::fileListHandle());
    // With an empty queue and no failures the run ends with 0.
    delegate.areWeDone();
    EXPECT_EQ(status, 0);
    // Termination closed and forgot the file list.
    EXPECT_FALSE(FileList::fileListHandle());
}

TEST(Launch, OtherTerminationEndsWithTwentyNine)
{
    RenderAppDelegate delegate({{"destinationFolder", "/nonexistent/x"}, {"emlFiles", QVariantList()}});
    int status = -1;
    delegate.exitProcess = [&](int s) { status = s; };
    // Called directly, without a launch, termination exits with 29, the status for ending in any
    // other way.
    delegate.applicationWillTerminate();
    EXPECT_EQ(status, 29);
}

} // namespace
