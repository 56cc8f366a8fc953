// Reading a file without blocking on what lies at its path, the hidden files beside a file being
// written and their removal once their process is gone, renaming without replacing, and the
// message a PDF records.

#include "FileEntries.h"
#include "FileWriting.h"
#include "MessageSource.h"
#include "PartFiles.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Creates the parent folders first, since names such as "sub/..." need them. Returns true only if
// the file opened and every byte was written.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// readRegularFile reports an errno value: 0 on success, ENODEV for anything that is not a regular
// file, ENOENT when nothing is there, EFBIG over the size limit.
TEST(ReadRegularFile, ReadsOnlyARegularFileAndNeverWaits)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath("message.eml"), "Subject: x\n\nbody\n"));
    ASSERT_TRUE(writeFile(dir.filePath("empty.eml"), ""));
    // A FIFO that nobody writes to: opening it to read would wait for a writer.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("pipe.eml")).constData(), 0600), 0);
    QDir(dir.path()).mkdir("folder.eml");
    // The relative link resolves beside itself to message.eml, so a link to a regular file is
    // followed and read.
    ASSERT_EQ(::symlink("message.eml", QFile::encodeName(dir.filePath("link.eml")).constData()), 0);
    struct Case
    {
        const char *name;
        int error;
        QByteArray bytes;
    };
    // An empty file counts as success with no bytes. Failures carry no bytes either, so only the
    // error field tells the two apart.
    const Case cases[] = {
        {"message.eml", 0, "Subject: x\n\nbody\n"},
        {"empty.eml", 0, ""},
        {"link.eml", 0, "Subject: x\n\nbody\n"},
        {"pipe.eml", ENODEV, ""},
        {"folder.eml", ENODEV, ""},
        {"missing.eml", ENOENT, ""},
    };
    for (const Case &c : cases) {
        // The limit of 1 << 20 (1048576) bytes is far above the 17-byte message.
        const platform::RegularFileContents read = platform::readRegularFile(dir.filePath(c.name), 1 << 20);
        EXPECT_EQ(read.error, c.error) << c.name;
        EXPECT_EQ(read.bytes, c.bytes) << c.name;
    }
    // A limit of 5 is below the 17 bytes of message.eml, so the read fails with EFBIG and returns
    // no partial bytes.
    const platform::RegularFileContents tooLarge = platform::readRegularFile(dir.filePath("message.eml"), 5);
    EXPECT_EQ(tooLarge.error, EFBIG);
    EXPECT_TRUE(tooLarge.bytes.isEmpty());
}

TEST(PartFiles, NewPartFilesNameThisProcessAndDiffer)
{
    // Two calls for the same folder must give different names, both of the form
    // "<folder>/.print-<pid>-…part".
    const QString one = platform::newPartFilePath("/archive/2013/7");
    const QString two = platform::newPartFilePath("/archive/2013/7");
    EXPECT_TRUE(one.startsWith(QStringLiteral("/archive/2013/7/.print-%1-").arg(::getpid()))) << one.toStdString();
    EXPECT_TRUE(one.endsWith(".part"));
    EXPECT_NE(one, two);
}

TEST(PartFiles, OnlyFilesOfProcessesThatNoLongerRunGo)
{
    QTemporaryDir dir;
    const QString dead = QString::number(testsupport::endedProcessId());
    const QString alive = QString::number(::getpid());
    // These go: files of the ended process, including a ".part.temp99" suffix and the "qm-save"
    // form, plus the older form without a process id once it has been aged below.
    const QStringList gone = {".print-" + dead + "-0.part", ".print-" + dead + "-12.part.temp99",
                              ".qm-save-" + dead + "-ABCDEFGH", ".qm-save-OLDFORM12345"};
    // These stay: files of this running process, a recent older-form file, an ordinary output
    // name, a non-numeric id, a name without the leading dot, and a part file in a subfolder, so
    // only the given folder itself is scanned.
    const QStringList kept = {".print-" + alive + "-0.part", ".qm-save-" + alive + "-ABCDEFGH", ".qm-save-NEWFORM12345",
                              "2013-07-04 09.05.03Z  x.pdf", ".print-x-1.part", "print-" + dead + "-1.part",
                              "sub/.print-" + dead + "-1.part"};
    for (const QString &name : gone + kept)
        ASSERT_TRUE(writeFile(dir.filePath(name), "x")) << name.toStdString();
    // A replacement file of the older form is abandoned once it is old.
    const QByteArray old = QFile::encodeName(dir.filePath(".qm-save-OLDFORM12345"));
    // UTIME_OMIT leaves the access time alone. The modification time is set two hours back, which
    // makes the older-form file old.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 2 * 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, old.constData(), times, 0), 0);
    // A link named like a part file goes itself; what it points at stays.
    ASSERT_TRUE(writeFile(dir.filePath("target.pdf"), "kept"));
    ASSERT_EQ(::symlink("target.pdf", QFile::encodeName(dir.filePath(".print-" + dead + "-7.part")).constData()), 0);

    platform::removeAbandonedPartFiles(dir.path());
    for (const QString &name : gone)
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(name))) << name.toStdString();
    for (const QString &name : kept)
        EXPECT_TRUE(QFileInfo::exists(dir.filePath(name))) << name.toStdString();
    // The link itself is removed while target.pdf survives, so removal deletes the name and never
    // what it points at.
    EXPECT_FALSE(QFileInfo(dir.filePath(".print-" + dead + "-7.part")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("target.pdf")));
}

TEST(PartFiles, ReplacementFilesNameTheirProcess)
{
    // A file replaced whole goes through a hidden file that names this process, so that one a
    // killed process leaves is known as abandoned.
    QTemporaryDir dir;
    // Records the names of files created in the folder, including a hidden one that exists only
    // briefly. IN_NONBLOCK makes the read return at once rather than wait.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(dir.path()).constData(), IN_CREATE), 0);
    ASSERT_TRUE(platform::replaceFileContents(dir.filePath("a.txt"), "bytes"));
    // The buffer is aligned for inotify_event so the cast below reads a properly aligned event.
    alignas(inotify_event) char buffer[4096];
    const ssize_t n = ::read(watch, buffer, sizeof buffer);
    ::close(watch);
    ASSERT_GT(n, 0);
    // Only the first event is checked: the first file created must be the hidden one named after
    // this process, not a.txt itself.
    const auto *created = reinterpret_cast<const inotify_event *>(buffer);
    const QString prefix = QStringLiteral(".qm-save-%1-").arg(::getpid());
    EXPECT_TRUE(QString::fromUtf8(created->name).startsWith(prefix)) << created->name;
    // Afterwards the folder holds only a.txt, so no hidden file is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.txt"});
}

TEST(MoveIntoFreePlace, NeverReplacesWhatTookTheName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath("part"), "new"));
    ASSERT_TRUE(writeFile(dir.filePath("taken.pdf"), "other message"));
    // errno is cleared first so that an EEXIST seen afterwards can only come from this call.
    errno = 0;
    // The name is taken, so the move fails with EEXIST. The existing file keeps its bytes and the
    // source stays where it was.
    EXPECT_FALSE(platform::moveIntoFreePlace(dir.filePath("part"), dir.filePath("taken.pdf")));
    EXPECT_EQ(errno, EEXIST);
    QFile taken(dir.filePath("taken.pdf"));
    ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
    EXPECT_EQ(taken.readAll(), "other message");
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("part")));

    EXPECT_TRUE(platform::moveIntoFreePlace(dir.filePath("part"), dir.filePath("free.pdf")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("part")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("free.pdf")));
}

TEST(MessageSource, APdfRecordsItsMessageAndTellsItFromAnother)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath("x.pdf");
    ASSERT_TRUE(writeFile(pdf, "%PDF"));
    EXPECT_FALSE(platform::MessageSource::recordedOn(pdf).has_value());

    // The recorded path is normalized, so ".." segments are resolved and the path reads back as
    // "/mail/Inbox/1.eml".
    const platform::MessageSource one = platform::MessageSource::of("/mail/Inbox/../Inbox/1.eml", "message one");
    const int error = one.recordOn(pdf);
    // recordOn returns an errno value, 0 on success.
    if (error == ENOTSUP)
        GTEST_SKIP() << "this file system holds no extended attributes";
    ASSERT_EQ(error, 0);
    const std::optional<platform::MessageSource> recorded = platform::MessageSource::recordedOn(pdf);
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(recorded->messageFile, "/mail/Inbox/1.eml");
    EXPECT_TRUE(recorded->isSameMessage(one));
    // The same file, or the same bytes elsewhere, is the same message; anything else is not.
    EXPECT_TRUE(recorded->isSameMessage(platform::MessageSource::of("/mail/Inbox/1.eml", "changed since")));
    EXPECT_TRUE(recorded->isSameMessage(platform::MessageSource::of("/mail/Copy/7.eml", "message one")));
    EXPECT_FALSE(recorded->isSameMessage(platform::MessageSource::of("/mail/Inbox/2.eml", "message two")));
}

} // namespace
