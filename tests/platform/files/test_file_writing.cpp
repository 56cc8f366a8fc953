/*
 * Tests replaceFileContents, which must leave either the new contents or the old file whole under
 * a name. It also tests replaceFileContentsAt, its form relative to a folder descriptor, and
 * writeAll. Failures return false with errno set, and most tests also check that no extra entry is
 * left in the folder. The helpers read contents, write a file with an exact mode, read permissions
 * without following links, and list every entry sorted. Umask fixes the process umask for a scope,
 * so new-file permissions come out the same on any machine.
 */
#include "FileWriting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::replaceFileContents;
using platform::replaceFileContentsAt;
using platform::writeAll;

namespace {

QByteArray contents(const QString &path)
{
    QFile f(path);
    // A file that cannot be read gives a marker text, so it never equals an expected contents, not
    // even empty ones.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString &path, const QByteArray &bytes, mode_t mode = 0644)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
    f.close();
    // chmod after writing sets the exact mode, unreduced by the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

mode_t permissionsOf(const QString &path)
{
    struct stat st {};
    // lstat examines a link itself, not its target. On failure 07777 is returned, which matches no
    // expected mode.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(07777);
}

bool isLink(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Every entry of a folder, hidden ones included.
QStringList entriesOf(const QString &folder)
{
    // Sorting makes comparisons independent of the order the folder lists its entries.
    QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    entries.sort();
    return entries;
}

// Sets the umask for the life of the object.
class Umask
{
public:
    // umask returns the previous mask, which the destructor puts back.
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }

private:
    mode_t old_;
};

// What is at the target name before the write.
enum class Before { Nothing, File0640, LinkToOutside, DanglingLink, Folder };

TEST(FileWriting, ReplaceFileContentsCases)
{
    const Umask mask(022);
    struct Case
    {
        const char *label;
        Before before;
        std::optional<mode_t> mode;
        bool sync;
        bool written;
        mode_t expectedMode; // of the file at the name afterwards, when written
    };
    // Under umask 022 a new file gets 0644, and a mode given in the options always wins. A
    // replaced file keeps its old 0640. A link, even a dangling one, is replaced by a regular file
    // at the name. A folder stays and the call fails.
    const Case cases[] = {
        {"a new file gets rw-rw-rw- less the umask", Before::Nothing, std::nullopt, true, true, 0644},
        {"a new file with chosen permissions", Before::Nothing, mode_t(0600), true, true, 0600},
        {"a replaced file keeps its permissions", Before::File0640, std::nullopt, true, true, 0640},
        {"chosen permissions win over the old file's", Before::File0640, mode_t(0600), true, true, 0600},
        {"unsynced, a replaced file keeps its permissions", Before::File0640, std::nullopt, false, true, 0640},
        {"a link is replaced, its target untouched", Before::LinkToOutside, std::nullopt, true, true, 0644},
        {"a dangling link is replaced", Before::DanglingLink, std::nullopt, true, true, 0644},
        {"a folder stays", Before::Folder, std::nullopt, true, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The link targets live in the second folder, which must keep just the untouched victim.
        QTemporaryDir dir, outside;
        const QString path = dir.filePath(QStringLiteral("target.txt"));
        const QString victim = outside.filePath(QStringLiteral("victim"));
        writeFile(victim, "precious", 0644);
        switch (c.before) {
        case Before::Nothing:
            break;
        case Before::File0640:
            // Old contents longer than "new" would show any bytes left over from writing in place.
            writeFile(path, "the old contents, longer than the new ones", 0640);
            break;
        case Before::LinkToOutside:
            ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(path).constData()), 0);
            break;
        case Before::DanglingLink:
            ASSERT_EQ(::symlink(QFile::encodeName(outside.filePath(QStringLiteral("absent"))).constData(),
                                QFile::encodeName(path).constData()),
                      0);
            break;
        case Before::Folder:
            ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("target.txt")));
            break;
        }

        // errno is cleared so that a later check reads only this call's value.
        errno = 0;
        EXPECT_EQ(replaceFileContents(path, "new", {.mode = c.mode, .syncToDisk = c.sync}), c.written);
        if (c.written) {
            EXPECT_FALSE(isLink(path));
            EXPECT_EQ(contents(path), QByteArray("new"));
            EXPECT_EQ(permissionsOf(path), c.expectedMode);
        } else {
            EXPECT_EQ(errno, EISDIR);
            EXPECT_TRUE(QFileInfo(path).isDir());
        }
        EXPECT_EQ(contents(victim), QByteArray("precious"));
        EXPECT_EQ(entriesOf(outside.path()), QStringList{QStringLiteral("victim")});
        // Only the target name may remain, with no temporary or leftover entry beside it.
        EXPECT_EQ(entriesOf(dir.path()), QStringList{QStringLiteral("target.txt")}) << "a temporary file was left";
    }
}

TEST(FileWriting, EmptyContentsAndRelativePaths)
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("a")), "old");
    // Empty contents still leave an existing, empty file rather than removing it.
    ASSERT_TRUE(replaceFileContents(dir.filePath(QStringLiteral("a")), QByteArrayView()));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("a"))));
    EXPECT_EQ(contents(dir.filePath(QStringLiteral("a"))), QByteArray());

    const QString old = QDir::currentPath();
    // A relative name is resolved against the current folder. That folder is restored before any
    // check.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const bool written = replaceFileContents(QStringLiteral("b"), "relative");
    QDir::setCurrent(old);
    EXPECT_TRUE(written);
    EXPECT_EQ(contents(dir.filePath(QStringLiteral("b"))), QByteArray("relative"));
}

TEST(FileWriting, PathsThatNameNoFileFail)
{
    QTemporaryDir dir;
    struct Case
    {
        QString path;
        int error;
    };
    // A null path gives EINVAL, a trailing slash EISDIR, ".." EINVAL, and a missing parent folder
    // ENOENT. None of them may create an entry.
    const Case cases[] = {
        {QString(), EINVAL},
        {dir.path() + QStringLiteral("/"), EISDIR},
        {dir.filePath(QStringLiteral("..")), EINVAL},
        {dir.filePath(QStringLiteral("no/such/folder/file")), ENOENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        errno = 0;
        EXPECT_FALSE(replaceFileContents(c.path, "x"));
        EXPECT_EQ(errno, c.error);
    }
    EXPECT_TRUE(entriesOf(dir.path()).isEmpty());
}

TEST(FileWriting, TheFolderFormNeverLeavesItsFolder)
{
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkdir(QStringLiteral("folder")));
    ASSERT_TRUE(QDir(root.path()).mkdir(QStringLiteral("folder/sub")));
    const int dirfd = ::open(QFile::encodeName(root.filePath(QStringLiteral("folder"))).constData(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirfd, 0);
    // Empty, ".", "..", any name holding a slash (absolute ones included) and a name with a NUL
    // all fail with EINVAL. Only a single plain name, blanks allowed, is accepted.
    const QByteArray names[] = {"", ".", "..", "../escaped", "sub/inside", "/tmp/absolute", QByteArray("nul\0x", 5)};
    for (const QByteArray &name : names) {
        SCOPED_TRACE(name.toStdString());
        errno = 0;
        EXPECT_FALSE(replaceFileContentsAt(dirfd, name, "x"));
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_TRUE(replaceFileContentsAt(dirfd, "plain name", "inside"));
    ::close(dirfd);
    // Nothing was written beside the folder or into sub; only "plain name" was added.
    EXPECT_EQ(entriesOf(root.path()), QStringList{QStringLiteral("folder")});
    EXPECT_EQ(entriesOf(root.filePath(QStringLiteral("folder"))), (QStringList{QStringLiteral("plain name"), QStringLiteral("sub")}));
    EXPECT_TRUE(entriesOf(root.filePath(QStringLiteral("folder/sub"))).isEmpty());
    EXPECT_EQ(contents(root.filePath(QStringLiteral("folder/plain name"))), QByteArray("inside"));
}

TEST(FileWriting, AnUnwritableFolderLeavesTheOldFileWhole)
{
    // The superuser ignores folder permissions, so the failure could not be provoked.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser; the failed-write case covers the rest";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kept"));
    writeFile(path, "old and whole");
    // The file itself stays writable at 0644. Only the folder is read-only, yet the call must fail
    // with EACCES and leave the old contents. The mode 0755 is restored before checking so the
    // folder can be removed.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0555), 0);
    errno = 0;
    const bool written = replaceFileContents(path, "new");
    const int error = errno;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    EXPECT_FALSE(written);
    EXPECT_EQ(error, EACCES);
    EXPECT_EQ(contents(path), QByteArray("old and whole"));
    EXPECT_EQ(entriesOf(dir.path()), QStringList{QStringLiteral("kept")});
}

TEST(FileWriting, AWriteThatFailsHalfwayLeavesTheOldFileWholeAndNoTemporaryFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kept"));
    writeFile(path, "old and whole");
    // A file size limit below the new contents makes the write fail after a part of them.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    // A 4096-byte limit against 10000 new bytes makes the write fail partway with EFBIG. SIGXFSZ
    // is ignored because by default it would end the process.
    small.rlim_cur = 4096;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    errno = 0;
    const bool written = replaceFileContents(path, QByteArray(10000, 'n'));
    const int error = errno;
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(contents(path), QByteArray("old and whole"));
    EXPECT_EQ(entriesOf(dir.path()), QStringList{QStringLiteral("kept")});
}

TEST(FileWriting, WriteAllWritesEverythingOrSaysWhy)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out"));
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // More than 3 MiB, ending in 'z', so a write split into several calls must still deliver the
    // last byte. An empty view succeeds without writing.
    QByteArray big(3 * 1024 * 1024 + 7, 'a');
    big[big.size() - 1] = 'z';
    EXPECT_TRUE(writeAll(fd, big));
    EXPECT_TRUE(writeAll(fd, QByteArrayView()));
    ::close(fd);
    EXPECT_EQ(contents(path), big);

    errno = 0;
    // fd was closed above, so the write fails and errno is EBADF.
    EXPECT_FALSE(writeAll(fd, "closed"));
    EXPECT_EQ(errno, EBADF);
}

} // namespace
