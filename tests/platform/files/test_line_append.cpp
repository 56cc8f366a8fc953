// Lines of the shared logs land whole or not at all: when a file cannot grow (a full disk; here
// the process's file-size limit, which needs no privileges), the part of a line that fitted is
// taken back.

#include "FileListWriter.h"
#include "FileSizeLimit.h"
#include "LineAppend.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct AppendCase
{
    const char *name;
    QByteArray before; // what the file holds already
    QByteArray line;
    rlim_t limit;      // the most bytes the file may hold
    bool lands;
};

class LineAppend : public ::testing::TestWithParam<AppendCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("Quillmoor Log.txt"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(GetParam().before);
    }
    QTemporaryDir dir;
    QString path;
};

TEST_P(LineAppend, TheLineLandsWholeOrNotAtAll)
{
    const AppendCase &c = GetParam();
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    bool landed = false;
    int error = 0;
    {
        testsupport::FileSizeLimit limit(c.limit);
        ASSERT_TRUE(limit.isSet());
        landed = platform::appendLine(fd, c.line);
        error = errno;
    }
    ::close(fd);
    EXPECT_EQ(landed, c.lands);
    EXPECT_EQ(contents(path), c.lands ? c.before + c.line : c.before);
    if (!c.lands) {
        EXPECT_TRUE(platform::isNoRoomError(error)) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, LineAppend,
    ::testing::Values(AppendCase{"room_to_spare", "one\n", "two\n", 100, true},
                      AppendCase{"exactly_to_the_limit", "one\n", "three\n", 10, true},
                      AppendCase{"only_part_fits", "one\n", "Could not render /tmp/a.eml into /tmp/a.pdf\n", 20, false},
                      AppendCase{"into_an_empty_file", "", "Could not render /tmp/a.eml\n", 10, false},
                      AppendCase{"already_at_the_limit", "0123456789", "x\n", 10, false}),
    [](const ::testing::TestParamInfo<AppendCase> &info) { return std::string(info.param.name); });

TEST(FileListOnAFullDisk, KeepsOnlyWholeLines)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Quillmoor File List.txt"));
    auto handle = platform::fileHandleForLoggingAtPath(path, 0);
    ASSERT_TRUE(handle);
    {
        // Room for two lines of about 60 bytes and part of a third.
        testsupport::FileSizeLimit limit(150);
        ASSERT_TRUE(limit.isSet());
        for (int i = 0; i < 5; ++i)
            platform::logMessage(QStringLiteral("/home/u/Archive/WQ2/2013/7/message %1.pdf").arg(i), handle);
    }
    const QByteArray text = contents(path);
    EXPECT_TRUE(text.endsWith('\n')) << text.toStdString();
    EXPECT_EQ(text.count('\n'), 2) << text.toStdString();
    EXPECT_TRUE(text.contains("message 1.pdf,\t\t,"));
}

} // namespace
