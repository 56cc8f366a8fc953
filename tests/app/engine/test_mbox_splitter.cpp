// Cutting mbox files into one ".eml" file per message.

#include "MboxSplitter.h"
#include "PdfInspect.h"
#include "StandardErrorCapture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <unistd.h>

using testsupport::StandardErrorCapture;
using testsupport::writeTextFile;

namespace {

// Reads the whole file. A file that cannot be opened reads as empty, which fails the comparison
// with any non-empty expected message.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// ---- Line end and From text ----

struct EndOfLineCase
{
    const char *name;
    QByteArray data;
    const char *expected; // nullptr: none
};

// Lets gtest name a failing case by its name instead of dumping its bytes.
void PrintTo(const EndOfLineCase &c, std::ostream *os)
{
    *os << c.name;
}

class EndOfLine : public testing::TestWithParam<EndOfLineCase>
{
};

TEST_P(EndOfLine, IsTheFirstLineBreakOfTheHead)
{
    const EndOfLineCase &c = GetParam();
    // The cases below show the rule: the first line break within the first 1000 bytes, taken as
    // "\r\n" only when both bytes lie in that window, and none when no break lies there.
    const std::optional<QByteArray> eol = MboxSplitter::endOfLineForFileData(c.data);
    if (c.expected == nullptr) {
        EXPECT_FALSE(eol.has_value());
    } else {
        ASSERT_TRUE(eol.has_value());
        EXPECT_EQ(*eol, QByteArray(c.expected));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndOfLine,
    testing::Values(
        EndOfLineCase{"LineFeed", "From a\nb\r\n", "\n"},
        EndOfLineCase{"CarriageReturnLineFeed", "From a\r\nb\n", "\r\n"},
        EndOfLineCase{"CarriageReturnAlone", "From a\rb\n", "\r"},
        EndOfLineCase{"CarriageReturnAtTheEnd", "From a\r", "\r"},
        EndOfLineCase{"NoLineBreak", "From a", nullptr},
        EndOfLineCase{"Empty", "", nullptr},
        // The window is 1000 bytes: a carriage return as its last byte is "\r", whatever follows.
        EndOfLineCase{"CarriageReturnLastInWindow", QByteArray(999, 'x') + "\r\n", "\r"},
        EndOfLineCase{"LineFeedLastInWindow", QByteArray(999, 'x') + "\n", "\n"},
        EndOfLineCase{"LineBreakBeyondWindow", QByteArray(1000, 'x') + "\n", nullptr}),
    [](const testing::TestParamInfo<EndOfLineCase> &info) { return std::string(info.param.name); });

TEST(MboxFromText, UnknownSenderLinesOnlyWithAtLeastThirteenBytes)
{
    EXPECT_EQ(MboxSplitter::fromStringForFileData("From ???@??? Mon Jan  1"), "From ???@???");
    EXPECT_EQ(MboxSplitter::fromStringForFileData("From ???@???\n"), "From ???@???");
    EXPECT_EQ(MboxSplitter::fromStringForFileData("From ???@???"), "From ");
    EXPECT_EQ(MboxSplitter::fromStringForFileData("From ann@example.com"), "From ");
    EXPECT_EQ(MboxSplitter::fromStringForFileData(""), "From ");
}

// ---- Splitting ----

struct SplitCase
{
    const char *name;
    QByteArray mbox;
    QList<QByteArray> messages; // the split files, in order; empty: no mbox
};

void PrintTo(const SplitCase &c, std::ostream *os)
{
    *os << c.name;
}

class MboxSplit : public testing::TestWithParam<SplitCase>
{
};

// Each case is split into a folder that does not yet exist. Each file must lie in it, be named
// "<stem>_<index>.eml" with one numeric stem for all and indexes counting from 0, and hold its
// message's slice.
TEST_P(MboxSplit, WritesOneSliceOfTheFilePerMessage)
{
    const SplitCase &c = GetParam();
    QTemporaryDir dir;
    const QString mbox = dir.filePath("in.mbox");
    writeTextFile(mbox, c.mbox);
    // The split itself makes the destination folder; with no messages it is never made.
    const QString into = dir.filePath("dest/000_eml_files/2026-12-14 10.00.00Z ");
    const QStringList files = MboxSplitter::createEmlFiles(mbox, into);
    ASSERT_EQ(files.size(), c.messages.size());
    if (c.messages.isEmpty()) {
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("dest")));
        return;
    }
    // Group 1 is the stem, an integer with an optional fraction; group 3 is the message's index.
    static const QRegularExpression name(QStringLiteral("^(\\d+(\\.\\d+)?)_(\\d+)\\.eml$"));
    QString stem;
    QByteArray joined;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QFileInfo info(files[i]);
        EXPECT_EQ(info.path(), into);
        const auto match = name.match(info.fileName());
        ASSERT_TRUE(match.hasMatch()) << info.fileName().toStdString();
        if (i == 0)
            stem = match.captured(1);
        EXPECT_EQ(match.captured(1), stem);
        EXPECT_EQ(match.captured(3).toInt(), i);
        const QByteArray content = readAll(files[i]);
        EXPECT_EQ(content, c.messages[i]) << "message " << i;
        joined += content;
    }
    // Nothing lost, nothing added: the slices make up the file.
    EXPECT_EQ(joined, c.mbox);
    // Counting hidden files too shows that the split leaves nothing else in the folder.
    EXPECT_EQ(QDir(into).entryList(QDir::Files | QDir::Hidden).size(), files.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MboxSplit,
    testing::Values(
        SplitCase{"TwoMessages",
                  "From a@x Mon\nSubject: 1\n\nbody\nFrom b@x Tue\nSubject: 2\n\nbody 2\n",
                  {"From a@x Mon\nSubject: 1\n\nbody\n", "From b@x Tue\nSubject: 2\n\nbody 2\n"}},
        SplitCase{"OneMessage", "From a@x Mon\nSubject: only\n\ntext\n", {"From a@x Mon\nSubject: only\n\ntext\n"}},
        SplitCase{"OneMessageWithoutLineBreak", "From a@x", {"From a@x"}},
        // Every line that begins with "From " splits, also inside a body.
        SplitCase{"FromLineInBody",
                  "From a@x\n\nhello\nFrom here on\nbye\n",
                  {"From a@x\n\nhello\n", "From here on\nbye\n"}},
        SplitCase{"QuotedFromLineStays", "From a@x\n\n>From here\n", {"From a@x\n\n>From here\n"}},
        // Files of unknown senders split only at "From ???@???" lines.
        SplitCase{"UnknownSenders",
                  "From ???@??? Mon\n\nFrom the start\nFrom ???@??? Tue\n\nb\n",
                  {"From ???@??? Mon\n\nFrom the start\n", "From ???@??? Tue\n\nb\n"}},
        SplitCase{"CarriageReturnLineFeed",
                  "From a@x\r\nS: 1\r\n\r\nbody\nFrom inner\r\nFrom b@x\r\n\r\nz\r\n",
                  {"From a@x\r\nS: 1\r\n\r\nbody\nFrom inner\r\n", "From b@x\r\n\r\nz\r\n"}},
        SplitCase{"CarriageReturns", "From a\rb\rFrom c\rd", {"From a\rb\r", "From c\rd"}},
        // A From line with nothing after "From " directly followed by another: the search
        // resumes past the second line's start, which stays in the first message.
        SplitCase{"EmptyFromLineThenFromLine", "From a\nFrom \nFrom b\nx\n", {"From a\n", "From \nFrom b\nx\n"}},
        SplitCase{"SeparatorAtTheVeryEnd", "From a\nbody\nFrom ", {"From a\nbody\n", "From "}},
        SplitCase{"SeparatorCutByTheEnd", "From a\nbody\nFrom", {"From a\nbody\nFrom"}},
        SplitCase{"FiveBytes", "From ", {}},
        SplitCase{"Empty", "", {}},
        SplitCase{"BlankLineFirst", "\nFrom a@x\n\nbody\n", {}},
        SplitCase{"NoFromLine", "Subject: hi\n\nbody\n", {}},
        SplitCase{"LowerCaseFrom", "from a@x\n\nbody\n", {}}),
    [](const testing::TestParamInfo<SplitCase> &info) { return std::string(info.param.name); });

// A head line of 1200 bytes holds no line break within the 1000-byte window. The failure goes to
// standard error and the split falls back to "\n", so the first message still ends after its body.
TEST(MboxSplit, NoLineBreakInTheHeadGoesToTheSystemLogAndSplitsAtLineFeeds)
{
    QTemporaryDir dir;
    const QString mbox = dir.filePath("long.mbox");
    const QByteArray first = "From " + QByteArray(1200, 'a') + "\nbody\n";
    writeTextFile(mbox, first + "From b\nz\n");
    StandardErrorCapture err;
    const QStringList files = MboxSplitter::createEmlFiles(mbox, dir.filePath("out"));
    EXPECT_TRUE(err.text().contains("could not determine eol for file: " + QFile::encodeName(mbox)));
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(readAll(files[0]), first);
}

// A missing path and a folder both give no files, and the destination is not made.
TEST(MboxSplit, UnreadableOrMissingFileOrFolderIsNoMbox)
{
    QTemporaryDir dir;
    EXPECT_TRUE(MboxSplitter::createEmlFiles(dir.filePath("missing.mbox"), dir.filePath("out")).isEmpty());
    QDir().mkpath(dir.filePath("folder.mbox"));
    EXPECT_TRUE(MboxSplitter::createEmlFiles(dir.filePath("folder.mbox"), dir.filePath("out")).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("out")));
}

TEST(MboxSplit, FileOfFourGibibytesIsRefusedWithASystemLogLine)
{
    QTemporaryDir dir;
    const QString mbox = dir.filePath("huge.mbox");
    // A sparse file: it takes no disk space.
    writeTextFile(mbox, "From a@x\n\nbody\nFrom b@x\n\nbody\n");
    // truncate grows the file to exactly kMaximumSize bytes. A file of that size is already
    // refused, and the log line names the limit and the file.
    ASSERT_EQ(::truncate(QFile::encodeName(mbox).constData(), off_t(MboxSplitter::kMaximumSize)), 0);
    StandardErrorCapture err;
    EXPECT_TRUE(MboxSplitter::createEmlFiles(mbox, dir.filePath("out")).isEmpty());
    const QByteArray log = err.text();
    EXPECT_TRUE(log.contains("4 GiB")) << log.toStdString();
    EXPECT_TRUE(log.contains(QFile::encodeName(mbox)));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("out")));
}

// Splitting the same file twice into one folder leaves both sets side by side: 4 files, none
// overwritten.
TEST(MboxSplit, TwoSplitsIntoOneFolderDifferByStem)
{
    QTemporaryDir dir;
    const QString mbox = dir.filePath("a.mbox");
    writeTextFile(mbox, "From a\n\nx\nFrom b\n\ny\n");
    const QString into = dir.filePath("split");
    const QStringList first = MboxSplitter::createEmlFiles(mbox, into);
    // The stem is the time of the split: the second comes once the clock has moved on.
    const qint64 firstTime = QDateTime::currentMSecsSinceEpoch();
    // Spins, yielding, until the millisecond clock has changed, so the second split cannot fall in
    // the same millisecond as this reading.
    while (QDateTime::currentMSecsSinceEpoch() == firstTime)
        QThread::yieldCurrentThread();
    const QStringList second = MboxSplitter::createEmlFiles(mbox, into);
    ASSERT_EQ(first.size(), 2);
    ASSERT_EQ(second.size(), 2);
    EXPECT_NE(first[0], second[0]);
    EXPECT_EQ(QDir(into).entryList(QDir::Files).size(), 4);
}
