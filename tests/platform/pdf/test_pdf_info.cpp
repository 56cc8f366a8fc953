/*
 * Exercises PdfInfo on PDFs made fresh in a temporary directory for each test. A test opens the
 * file, edits the map from attributes(), hands it back through setAttributes() and calls write().
 * Results are checked two ways: by reopening the file with PdfInfo and by reading the output of
 * the external pdfinfo tool. A value must therefore both round-trip and be visible to another
 * reader. open() gives a null pointer for the missing, plain-text and empty files tried here.
 */
#include "PdfInfo.h"

#include "TestFiles.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

using platform::PdfInfo;
using testsupport::runTool;

namespace {

// The value of one "Key:   value" line of pdfinfo's output.
QString pdfinfoField(const QString &pdf, const QString &field)
{
    // The -isodates option makes pdfinfo print dates in ISO 8601 form, so the CreationDate check
    // can compare against a fixed string.
    const auto r = runTool(QStringLiteral("pdfinfo"), {QStringLiteral("-isodates"), pdf});
    for (const QString &line : QString::fromUtf8(r.out).split(u'\n')) {
        // Only the first line that starts with the key and a colon counts. Its value is everything
        // after the colon, with pdfinfo's padding trimmed: "Title:      Original" gives
        // "Original".
        if (line.startsWith(field + u':'))
            return line.mid(field.size() + 1).trimmed();
    }
    // A sentinel that no expected value equals, so a field pdfinfo omits fails the comparison with
    // a readable value instead of an empty string.
    return QStringLiteral("<missing>");
}

// Gives each test its own directory and a freshly written doc.pdf, so a write in one test never
// reaches another.
class PdfInfoTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString pdf;
    void SetUp() override
    {
        // An ASSERT in SetUp skips the test body when the directory or the PDF could not be made.
        ASSERT_TRUE(dir.isValid());
        pdf = dir.filePath(QStringLiteral("doc.pdf"));
        ASSERT_TRUE(testsupport::writeTestPdf(pdf));
    }
};

} // namespace

// open() must refuse a path that does not exist, a .pdf file with text inside and a zero-byte
// file; the extension alone is not enough.
TEST(PdfInfoOpen, RefusesFilesThatAreNoPdf)
{
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("note.pdf"));
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("just some text, no PDF here\n");
    f.close();
    const QString empty = dir.filePath(QStringLiteral("empty.pdf"));
    QFile e(empty);
    ASSERT_TRUE(e.open(QIODevice::WriteOnly));
    e.close();

    EXPECT_EQ(PdfInfo::open(dir.filePath(QStringLiteral("missing.pdf"))), nullptr);
    EXPECT_EQ(PdfInfo::open(text), nullptr);
    EXPECT_EQ(PdfInfo::open(empty), nullptr);
}

// The creation date must come back as a QDateTime, not as the raw string stored in the dictionary.
TEST_F(PdfInfoTest, ReadsTheInformationDictionary)
{
    auto info = PdfInfo::open(pdf);
    ASSERT_NE(info, nullptr);
    const QVariantMap attrs = info->attributes();
    EXPECT_EQ(attrs.value(PdfInfo::kTitle).toString(), QStringLiteral("Original"));
    EXPECT_EQ(attrs.value(PdfInfo::kCreator).toString(), QStringLiteral("test writer"));
    EXPECT_EQ(attrs.value(PdfInfo::kCreationDate).typeId(), QMetaType::QDateTime);
}

// Starts from the attributes just read, so untouched entries such as Creator are written back too;
// the author with angle brackets and the keyword list exercise escaping and joining.
TEST_F(PdfInfoTest, WritesAttributesThatPdfinfoShowsAndKeepsTheOthers)
{
    auto info = PdfInfo::open(pdf);
    ASSERT_NE(info, nullptr);
    QVariantMap attrs = info->attributes();
    const QDateTime date(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC);
    attrs.insert(PdfInfo::kTitle, QStringLiteral("Lunch on Friday"));
    attrs.insert(PdfInfo::kSubject, QStringLiteral("Lunch on Friday"));
    attrs.insert(PdfInfo::kAuthor, QStringLiteral("Ann Example <ann@example.com>"));
    attrs.insert(PdfInfo::kKeywords, QStringList{QStringLiteral("Work"), QStringLiteral("urgent")});
    attrs.insert(PdfInfo::kCreationDate, date);
    info->setAttributes(attrs);
    ASSERT_TRUE(info->write(pdf));
    // Destroys the PdfInfo before the file is read back, so the checks see only what write() put
    // on disk.
    info.reset();

    EXPECT_EQ(pdfinfoField(pdf, QStringLiteral("Title")), QStringLiteral("Lunch on Friday"));
    EXPECT_EQ(pdfinfoField(pdf, QStringLiteral("Subject")), QStringLiteral("Lunch on Friday"));
    EXPECT_EQ(pdfinfoField(pdf, QStringLiteral("Author")), QStringLiteral("Ann Example <ann@example.com>"));
    // A keyword list is shown by pdfinfo as one string joined by comma and space, yet reopening
    // with PdfInfo yields the two-element list again.
    EXPECT_EQ(pdfinfoField(pdf, QStringLiteral("Keywords")), QStringLiteral("Work, urgent"));
    EXPECT_EQ(pdfinfoField(pdf, QStringLiteral("Creator")), QStringLiteral("test writer"));
    EXPECT_EQ(pdfinfoField(pdf, QStringLiteral("CreationDate")), QStringLiteral("2021-03-04T05:06:07Z"));
    // The page count shows that rewriting the dictionary left the pages intact.
    EXPECT_EQ(pdfinfoField(pdf, QStringLiteral("Pages")), QStringLiteral("1"));

    auto again = PdfInfo::open(pdf);
    ASSERT_NE(again, nullptr);
    const QVariantMap read = again->attributes();
    EXPECT_EQ(read.value(PdfInfo::kCreationDate).toDateTime(), date);
    EXPECT_EQ(read.value(PdfInfo::kKeywords).toStringList(),
              (QStringList{QStringLiteral("Work"), QStringLiteral("urgent")}));
}

// setAttributes() merges: a key absent from the map keeps its stored value, and a key mapped to an
// invalid QVariant is removed.
TEST_F(PdfInfoTest, EntriesTheMapDoesNotNameStay)
{
    {
        auto info = PdfInfo::open(pdf);
        ASSERT_NE(info, nullptr);
        // The first write adds a custom Archive entry; the second map omits it, so its survival
        // shows that absent keys are kept.
        info->setAttributes({{QStringLiteral("Archive"), QStringLiteral("kept")}});
        ASSERT_TRUE(info->write(pdf));
    }
    {
        auto info = PdfInfo::open(pdf);
        ASSERT_NE(info, nullptr);
        info->setAttributes({{QString::fromUtf8(PdfInfo::kTitle), QStringLiteral("New")},
                             {QString::fromUtf8(PdfInfo::kCreator), QVariant()}});
        ASSERT_TRUE(info->write(pdf));
    }
    auto info = PdfInfo::open(pdf);
    ASSERT_NE(info, nullptr);
    const QVariantMap attrs = info->attributes();
    EXPECT_EQ(attrs.value(QStringLiteral("Archive")).toString(), QStringLiteral("kept"));
    EXPECT_EQ(attrs.value(PdfInfo::kTitle).toString(), QStringLiteral("New"));
    EXPECT_FALSE(attrs.contains(PdfInfo::kCreator));
}

TEST_F(PdfInfoTest, TextOutsideAsciiRoundTrips)
{
    // Mixes Latin diacritics, a dash, CJK and a character outside the Basic Multilingual Plane,
    // which needs a surrogate pair in a QString; both readers must decode the same characters.
    const QString subject = QStringLiteral("Grüße – 東京 🎉");
    {
        auto info = PdfInfo::open(pdf);
        ASSERT_NE(info, nullptr);
        info->setAttributes({{QString::fromUtf8(PdfInfo::kSubject), subject}});
        ASSERT_TRUE(info->write(pdf));
    }
    auto info = PdfInfo::open(pdf);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->attributes().value(PdfInfo::kSubject).toString(), subject);
    EXPECT_EQ(pdfinfoField(pdf, QStringLiteral("Subject")), subject);
}

TEST_F(PdfInfoTest, RewriteKeepsThePermissionsOfTheFile)
{
    // Group read makes the expected mask unusual, so write() must carry these exact bits over to
    // the rewritten file.
    ASSERT_TRUE(QFile::setPermissions(pdf, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    auto info = PdfInfo::open(pdf);
    ASSERT_NE(info, nullptr);
    info->setAttributes({{QString::fromUtf8(PdfInfo::kTitle), QStringLiteral("x")}});
    ASSERT_TRUE(info->write(pdf));
    // Compares only the user, group and other bits, leaving out Qt's separate Owner flags.
    const auto unixBits = QFile::ReadUser | QFile::WriteUser | QFile::ExeUser | QFile::ReadGroup
        | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    EXPECT_EQ(QFileInfo(pdf).permissions() & unixBits, QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);
}

TEST_F(PdfInfoTest, AFailedWriteLeavesNothingBehind)
{
    auto info = PdfInfo::open(pdf);
    ASSERT_NE(info, nullptr);
    // Writing into a directory that does not exist must fail without creating any part of that
    // path.
    EXPECT_FALSE(info->write(dir.filePath(QStringLiteral("no/such/folder/out.pdf"))));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("no"))));
}
