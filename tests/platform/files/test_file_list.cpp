/*
 * Tests the file list that logMessage appends to through a handle from fileHandleForLoggingAtPath.
 * Opening takes a path and a mode, where 0 gives the default; it creates or keeps the file and
 * returns a shared handle, or none. Each message becomes one UTF-8 line: the message, a comma, two
 * tabs, a comma, and the UTC time to the second with " +0000". An empty message, a null handle or
 * a closed handle writes nothing. Lines must stay whole when two threads share one handle and when
 * two processes each open their own.
 */
#include "FileListWriter.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Group 1 is the message and group 2 the time. Because .* is greedy, a message that itself holds
// ",\t\t," still matches up to the last occurrence.
const QRegularExpression kLine(QStringLiteral(R"(^(.*),\t\t,(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) \+0000$)"));

class FileList : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("Quillmoor File List.txt"));
    }
    QTemporaryDir m_dir;
    QString m_path;
};

TEST_F(FileList, WritesOneLineWithTheCurrentDate)
{
    auto handle = platform::fileHandleForLoggingAtPath(m_path, 0);
    ASSERT_TRUE(handle);
    // The line has no milliseconds, so a one-second margin is kept on each side.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    platform::logMessage(QStringLiteral("/Volumes/Backup/WQ2/x.pdf"), handle);
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);

    const QByteArray text = contents(m_path);
    ASSERT_TRUE(text.endsWith('\n'));
    ASSERT_EQ(text.count('\n'), 1);
    const QRegularExpressionMatch m = kLine.match(QString::fromUtf8(text.chopped(1)));
    ASSERT_TRUE(m.hasMatch()) << text.toStdString();
    EXPECT_EQ(m.captured(1), QStringLiteral("/Volumes/Backup/WQ2/x.pdf"));
    // fromString reads the digits as local time; setTimeSpec then takes the same digits as UTC.
    QDateTime when = QDateTime::fromString(m.captured(2), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    when.setTimeSpec(Qt::UTC);
    // Cuts before down to whole seconds: 12:00:04.730 becomes 12:00:04.
    EXPECT_GE(when, before.addMSecs(-before.time().msec()));
    EXPECT_LE(when, after);
}

TEST_F(FileList, LineIsUtf8)
{
    auto handle = platform::fileHandleForLoggingAtPath(m_path, 0);
    platform::logMessage(QStringLiteral("/a/Grüße ☃.pdf"), handle);
    EXPECT_TRUE(contents(m_path).startsWith(QStringLiteral("/a/Grüße ☃.pdf,\t\t,").toUtf8()));
}

TEST_F(FileList, NothingForEmptyMessageOrMissingHandle)
{
    auto handle = platform::fileHandleForLoggingAtPath(m_path, 0);
    platform::logMessage(QString(), handle);
    platform::logMessage(QStringLiteral(""), handle);
    // Both nullptr and an empty shared_ptr are a null handle.
    platform::logMessage(QStringLiteral("x"), nullptr);
    platform::logMessage(QStringLiteral("x"), std::shared_ptr<platform::LogFileHandle>());
    // Opening the handle already created the file, even though no line was written.
    EXPECT_TRUE(QFile::exists(m_path));
    EXPECT_EQ(contents(m_path), QByteArray());
}

TEST_F(FileList, OpeningKeepsExistingLines)
{
    {
        QFile f(m_path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier line\n");
    }
    auto handle = platform::fileHandleForLoggingAtPath(m_path, 0);
    platform::logMessage(QStringLiteral("new"), handle);
    const QByteArray text = contents(m_path);
    // Opening appends after the existing lines instead of truncating the file.
    EXPECT_TRUE(text.startsWith("earlier line\nnew,\t\t,")) << text.toStdString();
}

TEST_F(FileList, MissingFolderOrPathGivesNoHandle)
{
    // A missing folder is not created, and an empty path gives no handle.
    EXPECT_FALSE(platform::fileHandleForLoggingAtPath(m_dir.filePath(QStringLiteral("no/such/folder/list.txt")), 0));
    EXPECT_FALSE(platform::fileHandleForLoggingAtPath(QString(), 0));
    EXPECT_FALSE(platform::fileHandleForLoggingAtPath(QStringLiteral(""), 0));
}

TEST_F(FileList, NewFileModeIs644ByDefault)
{
    // With umask 022, mode 0 must yield 0644, and an explicit 0600 must stay 0600. The old mask is
    // restored right after opening.
    const mode_t oldMask = ::umask(022);
    auto handle = platform::fileHandleForLoggingAtPath(m_path, 0);
    auto other = platform::fileHandleForLoggingAtPath(m_dir.filePath(QStringLiteral("other.txt")), 0600);
    ::umask(oldMask);
    ASSERT_TRUE(handle && other);
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(m_path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0644));
    ASSERT_EQ(::stat(QFile::encodeName(m_dir.filePath(QStringLiteral("other.txt"))).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0600));
}

TEST_F(FileList, ClosedHandleDropsLines)
{
    auto handle = platform::fileHandleForLoggingAtPath(m_path, 0);
    platform::logMessage(QStringLiteral("one"), handle);
    // synchronize succeeds only while the handle is open. After close, "two" is dropped, so
    // exactly one line remains.
    EXPECT_TRUE(handle->synchronize());
    handle->close();
    EXPECT_FALSE(handle->isOpen());
    EXPECT_FALSE(handle->synchronize());
    platform::logMessage(QStringLiteral("two"), handle);
    EXPECT_EQ(contents(m_path).count('\n'), 1);
}

// Every line of text is a whole file-list line; returns the messages in file order.
QStringList wholeLines(const QByteArray &text)
{
    QStringList messages;
    QList<QByteArray> lines = text.split('\n');
    // The text ends in '\n', so split leaves an empty last element, which is checked and then
    // removed.
    EXPECT_TRUE(lines.last().isEmpty());
    lines.removeLast();
    for (const QByteArray &line : lines) {
        const QRegularExpressionMatch m = kLine.match(QString::fromUtf8(line));
        EXPECT_TRUE(m.hasMatch()) << line.toStdString();
        messages << m.captured(1);
    }
    return messages;
}

TEST_F(FileList, TwoThreadsLeaveWholeLines)
{
    auto handle = platform::fileHandleForLoggingAtPath(m_path, 0);
    // Each message carries 200 copies of its tag, so two lines that were interleaved or merged
    // would fail kLine or the count.
    auto writer = [&](char tag) {
        for (int i = 0; i < 100; ++i)
            platform::logMessage(QStringLiteral("/dest/%1/%2 %3.pdf").arg(QChar::fromLatin1(tag)).arg(i).arg(QString(200, QLatin1Char(tag))), handle);
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    const QStringList messages = wholeLines(contents(m_path));
    ASSERT_EQ(messages.size(), 200);
    int fromA = 0;
    for (const QString &m : messages)
        fromA += m.startsWith(QLatin1String("/dest/a/"));
    // 200 whole lines, exactly 100 of them from a, means none was lost, doubled or joined.
    EXPECT_EQ(fromA, 100);
}

TEST_F(FileList, TwoProcessesAppendWholeLines)
{
    auto handle = platform::fileHandleForLoggingAtPath(m_path, 0);
    // The child opens its own handle to the same file and writes 200 lines while the parent writes
    // 200. _exit ends the child without running the parent's test teardown a second time.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto own = platform::fileHandleForLoggingAtPath(m_path, 0);
        for (int i = 0; i < 200; ++i)
            platform::logMessage(QStringLiteral("child %1 ").arg(i) + QString(300, QLatin1Char('c')), own);
        ::_exit(0);
    }
    for (int i = 0; i < 200; ++i)
        platform::logMessage(QStringLiteral("parent %1 ").arg(i) + QString(300, QLatin1Char('p')), handle);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // 400 lines that all match kLine means no append from either process broke another's line.
    EXPECT_EQ(wholeLines(contents(m_path)).size(), 400);
}

} // namespace
