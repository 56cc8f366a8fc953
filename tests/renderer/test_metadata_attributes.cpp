/*
 * Tests the extended-attribute layer of MetadataAttributes and the tag merging of
 * PdfStamper::combineTags. MetadataAttributes turns values into binary property lists and stores
 * them under names that carry a "user." prefix, reads them back, and removes them when given
 * std::nullopt. Failures come back as a MetadataError that holds a domain, a code and a userInfo
 * with the single key "info". Each fixture first creates a directory on a file system that keeps
 * extended attributes, then a file inside it. Tags are stored as the comma-joined desktop tag
 * attribute, and combineTags is checked through table-driven cases.
 */
#include "MetadataAttributes.h"
#include "PdfStamper.h"
#include "RenderToPDF.h"

#include "ExtendedAttributes.h"
#include "PropertyList.h"

#include "TestFiles.h"
#include "XattrTempDir.h"

#include <QFile>
#include <QPoint>
#include <cerrno>
#include <gtest/gtest.h>

using platform::ExtendedAttributes;
using Error = MetadataAttributes::MetadataError;

namespace {

class MetadataAttributesTest : public ::testing::Test
{
protected:
    // makeXattrTempDir gives null when no usable file system is found, so SetUp checks for null
    // before it checks validity.
    std::unique_ptr<QTemporaryDir> dir = testsupport::makeXattrTempDir();
    QString file;
    void SetUp() override
    {
        ASSERT_TRUE(dir && dir->isValid());
        file = dir->filePath(QStringLiteral("doc.pdf"));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file must exist before attributes can be set on it; the ErrorTable test shows that a
        // missing path fails with ENOENT.
        f.write("x");
    }
};

// A value whose binary property list is exactly n bytes long.
QVariant valueOfPlistSize(qsizetype n)
{
    // The overhead that plistToBinary adds is not a fixed number, so every length from n-64 up to
    // n is tried until one encodes to exactly n bytes. For n = 4096 that means lengths 4032
    // through 4096.
    for (qsizetype len = n - 64; len <= n; ++len) {
        const QByteArray data(len, 'a');
        if (platform::plistToBinary(data).size() == n)
            return data;
    }
    // An invalid QVariant means no length matched; ValuesUpTo4096BytesAreStored checks for this
    // with isValid.
    return {};
}

// Checks that an error is set and has the given domain, code and info text. A failing ASSERT here
// returns only from this helper, so the test goes on to its next statement.
void expectError(const std::optional<Error> &error, const QString &domain, qint64 code,
                 const QString &info)
{
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain, domain);
    EXPECT_EQ(error->code, code);
    // userInfo must hold exactly one key, "info", and nothing more.
    EXPECT_EQ(error->userInfo.keys(), QStringList{QStringLiteral("info")});
    EXPECT_EQ(error->info(), info);
}

} // namespace

// The expected texts follow the pattern "errno error: <number>, <system message>", with the number
// and message as Linux gives them for ENOENT and ENODATA.
TEST(MetadataNames, SpotlightKeyAndErrnoString)
{
    EXPECT_EQ(MetadataAttributes::spotlightKey(QStringLiteral("kMDItemAuthors")),
              QStringLiteral("com.apple.metadata:kMDItemAuthors"));
    EXPECT_EQ(MetadataAttributes::errnoString(ENOENT), QStringLiteral("errno error: 2, No such file or directory"));
    EXPECT_EQ(MetadataAttributes::errnoString(ENODATA), QStringLiteral("errno error: 61, No data available"));
}

TEST_F(MetadataAttributesTest, StoresBinaryPropertyListsUnderTheUserNamespace)
{
    const QVariant value = QStringList{QStringLiteral("Ann Example")};
    EXPECT_FALSE(MetadataAttributes::setXAttrMetaData(value, QStringLiteral("kMDItemAuthors"), file).has_value());

    // getfattr reads the raw attribute around MetadataAttributes, which shows the stored name is
    // "user." followed by the spotlight key.
    const auto r = testsupport::runTool(QStringLiteral("getfattr"),
                                        {QStringLiteral("--only-values"), QStringLiteral("-n"),
                                         QStringLiteral("user.com.apple.metadata:kMDItemAuthors"), file});
    // "bplist00" is the magic header of a binary property list.
    EXPECT_TRUE(r.out.startsWith("bplist00")) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(platform::plistFromData(r.out), QVariant(QVariantList{QStringLiteral("Ann Example")}));

    // The error is set in advance to show that a successful read resets it to empty.
    std::optional<Error> error = Error{QStringLiteral("stale"), 1, {}};
    EXPECT_EQ(MetadataAttributes::getXAttrMetaData(QStringLiteral("kMDItemAuthors"), file, &error),
              QVariant(QVariantList{QStringLiteral("Ann Example")}));
    EXPECT_FALSE(error.has_value()) << "a successful read clears the error";
}

// Passing std::nullopt to setXAttr deletes the attribute; the raw read afterwards finds nothing.
TEST_F(MetadataAttributesTest, NoneRemovesTheAttribute)
{
    ASSERT_FALSE(MetadataAttributes::setXAttr(QVariant(QStringLiteral("v")), QStringLiteral("t"), file).has_value());
    EXPECT_FALSE(MetadataAttributes::setXAttr(std::nullopt, QStringLiteral("t"), file).has_value());
    EXPECT_FALSE(ExtendedAttributes::get(file, "user.t", 100).has_value());
}

// A missing attribute gives no value and leaves a preset error exactly as it was. The second call
// shows the error pointer can be left out.
TEST_F(MetadataAttributesTest, AMissingAttributeReadsAsNoneWithoutError)
{
    std::optional<Error> error = Error{QStringLiteral("untouched"), 7, {}};
    EXPECT_FALSE(MetadataAttributes::getXAttr(QStringLiteral("absent"), file, &error).has_value());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain, QStringLiteral("untouched"));
    EXPECT_FALSE(MetadataAttributes::getXAttr(QStringLiteral("absent"), file).has_value());
}

// An attribute that exists but is empty also reads as no value, and it sets no error.
TEST_F(MetadataAttributesTest, AnEmptyAttributeReadsAsNone)
{
    ASSERT_EQ(ExtendedAttributes::set(file, "user.empty", QByteArray()), 0);
    std::optional<Error> error;
    EXPECT_FALSE(MetadataAttributes::getXAttr(QStringLiteral("empty"), file, &error).has_value());
    EXPECT_FALSE(error.has_value());
}

// Needs a file system that stores values of 9000 bytes (ext4 stops at about 4000).
class LargeMetadataAttributes : public ::testing::Test
{
protected:
    // Asks for a directory that can hold 9000-byte values; if none is found the result is null and
    // SetUp skips the test.
    std::unique_ptr<QTemporaryDir> dir = testsupport::makeXattrTempDir(9000);
    QString file;
    void SetUp() override
    {
        // GTEST_SKIP inside SetUp skips the test body as well.
        if (!dir)
            GTEST_SKIP() << "no file system here keeps extended attributes of 9000 bytes";
        file = dir->filePath(QStringLiteral("doc.pdf"));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
};

// This is the upper bound: a property list of exactly 4096 bytes is stored whole and reads back
// the same. The ErrorTable test shows that 4097 bytes are rejected.
TEST_F(LargeMetadataAttributes, ValuesUpTo4096BytesAreStored)
{
    const QVariant exact = valueOfPlistSize(4096);
    ASSERT_TRUE(exact.isValid());
    EXPECT_FALSE(MetadataAttributes::setXAttr(exact, QStringLiteral("exact"), file).has_value());
    EXPECT_EQ(ExtendedAttributes::get(file, "user.exact", 10000).value_or(QByteArray()).size(), 4096);
    EXPECT_EQ(MetadataAttributes::getXAttr(QStringLiteral("exact"), file), exact);
}

// The raw value is written around the serialiser. At 9000 bytes it is larger than the buffer
// getXAttr reads into, so the system call fails with ERANGE, which is reported in the POSIX
// domain.
TEST_F(LargeMetadataAttributes, AnAttributeLongerThanTheReadBufferIsAPosixError)
{
    ASSERT_EQ(ExtendedAttributes::set(file, "user.huge", QByteArray(9000, 'x')), 0);
    std::optional<Error> error;
    EXPECT_FALSE(MetadataAttributes::getXAttr(QStringLiteral("huge"), file, &error).has_value());
    expectError(error, QStringLiteral("NSPOSIXErrorDomain"), ERANGE,
                QStringLiteral("errno error: 34, Numerical result out of range"));
}

// Every row of the error table of the attribute layer.
TEST_F(MetadataAttributesTest, ErrorTable)
{
    const QString openmeta = QStringLiteral("openmeta");
    const QString posix = QStringLiteral("NSPOSIXErrorDomain");

    // -1 on writing: the path is empty or has no file-system form.
    for (const QString &bad : {QString(), QString::fromUtf8("a\0b", 3)})
        expectError(MetadataAttributes::setXAttr(QVariant(1), QStringLiteral("t"), bad), openmeta, -1,
                    QStringLiteral("Open Meta parameter error"));

    // -1 on reading.
    for (const QString &bad : {QString(), QString::fromUtf8("a\0b", 3)}) {
        // The bad paths are an empty string and a string with an embedded NUL. Reading reports the
        // text "Get xattr error", while writing reports "Open Meta parameter error"; both use code
        // -1.
        std::optional<Error> error;
        EXPECT_FALSE(MetadataAttributes::getXAttr(QStringLiteral("t"), bad, &error).has_value());
        expectError(error, openmeta, -1, QStringLiteral("Get xattr error"));
    }

    // -2 on writing: the value cannot be serialised; nothing is written.
    {
        // A QPoint has no property-list form, so serialising fails before anything is written.
        const auto error = MetadataAttributes::setXAttr(QVariant::fromValue(QPoint(1, 2)), QStringLiteral("t"), file);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->domain, openmeta);
        EXPECT_EQ(error->code, -2);
        EXPECT_FALSE(error->info().isEmpty());
        EXPECT_FALSE(ExtendedAttributes::get(file, "user.t", 100).has_value());
    }

    // -2 on reading: the stored bytes are no property list.
    {
        // The raw bytes are written around the serialiser, so only reading them fails to parse,
        // with code -2.
        ASSERT_EQ(ExtendedAttributes::set(file, "user.junk", "no plist"), 0);
        std::optional<Error> error;
        EXPECT_FALSE(MetadataAttributes::getXAttr(QStringLiteral("junk"), file, &error).has_value());
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->domain, openmeta);
        EXPECT_EQ(error->code, -2);
        EXPECT_FALSE(error->info().isEmpty());
    }

    // -5: a binary property list of more than 4096 bytes; nothing is written.
    expectError(MetadataAttributes::setXAttr(valueOfPlistSize(4097), QStringLiteral("big"), file), openmeta, -5,
                QStringLiteral("Meta data is too big - size as binary plist must be less than "
                               "(perhaps 4k?) some number of bytes"));
    // The 10000-byte read limit would fit the value, so finding nothing proves the size check ran
    // before any write.
    EXPECT_FALSE(ExtendedAttributes::get(file, "user.big", 10000).has_value());

    // POSIX errors of the system calls.
    const QString missing = dir->filePath(QStringLiteral("missing.pdf"));
    // Setting an attribute on a file that does not exist fails inside the system call and returns
    // its errno.
    expectError(MetadataAttributes::setXAttr(QVariant(1), QStringLiteral("t"), missing), posix, ENOENT,
                QStringLiteral("errno error: 2, No such file or directory"));
    // Removing an attribute that was never set goes through the system call and reports ENODATA.
    // Reading a missing attribute, by contrast, is silent.
    expectError(MetadataAttributes::setXAttr(std::nullopt, QStringLiteral("never.set"), file), posix, ENODATA,
                QStringLiteral("errno error: 61, No data available"));
    // (ERANGE for an attribute longer than the read buffer: LargeMetadataAttributes.)
    {
        std::optional<Error> error;
        // A missing file is an error when reading, unlike a missing attribute.
        EXPECT_FALSE(MetadataAttributes::getXAttr(QStringLiteral("t"), missing, &error).has_value());
        expectError(error, posix, ENOENT, QStringLiteral("errno error: 2, No such file or directory"));
    }
}

// With no tags set, the result is an empty list rather than no value. Tags are joined with commas,
// and a comma inside a tag becomes %2C, so {"a", "b,c"} is stored as "a,b%2Cc" and reads back
// unchanged.
TEST_F(MetadataAttributesTest, TagsAreTheDesktopFileTags)
{
    EXPECT_EQ(MetadataAttributes::getAppleTags(file), QStringList());
    EXPECT_FALSE(MetadataAttributes::setAppleTags({QStringLiteral("a"), QStringLiteral("b,c")}, file).has_value());
    EXPECT_EQ(MetadataAttributes::getAppleTags(file), (QStringList{QStringLiteral("a"), QStringLiteral("b,c")}));
    EXPECT_EQ(ExtendedAttributes::get(file, "user.xdg.tags", 100), QByteArray("a,b%2Cc"));

    const QString missing = dir->filePath(QStringLiteral("missing.pdf"));
    std::optional<Error> error;
    // A missing file gives no value and an error code of ENOENT.
    EXPECT_FALSE(MetadataAttributes::getAppleTags(missing, &error).has_value());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, ENOENT);
    const auto setError = MetadataAttributes::setAppleTags({QStringLiteral("x")}, missing);
    ASSERT_TRUE(setError.has_value());
    EXPECT_EQ(setError->code, ENOENT);
}

// One row of the combineTags table. A std::nullopt list stands for an absent list, and name labels
// the case in output and in test names.
struct CombineCase
{
    const char *name;
    std::optional<QStringList> tags;
    std::optional<QStringList> keywords;
    QStringList expected;
};

// gtest uses this PrintTo overload to print a failing parameter as its name instead of raw bytes.
void PrintTo(const CombineCase &c, std::ostream *os)
{
    *os << c.name;
}

class CombineTags : public ::testing::TestWithParam<CombineCase>
{
};

// combineTags puts tags first and keywords after them, keeping the first spelling of any entry
// that matches an earlier one when case is ignored. For example, Work, urgent plus work, Project
// gives Work, urgent, Project.
TEST_P(CombineTags, TagsThenKeywordsOnceEachWithoutRegardToCase)
{
    EXPECT_EQ(PdfStamper::combineTags(GetParam().tags, GetParam().keywords), GetParam().expected);
}

// The last case shows that case folding also covers non-ASCII letters (Ä and ä). The lambda turns
// each case name into the test-name suffix, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, CombineTags,
    ::testing::Values(
        CombineCase{"both_none", std::nullopt, std::nullopt, {}},
        CombineCase{"tags_then_keywords",
                    QStringList{QStringLiteral("Work"), QStringLiteral("urgent")},
                    QStringList{QStringLiteral("work"), QStringLiteral("Project")},
                    {QStringLiteral("Work"), QStringLiteral("urgent"), QStringLiteral("Project")}},
        CombineCase{"duplicates_within_one_list", QStringList{QStringLiteral("A"), QStringLiteral("a")},
                    std::nullopt, {QStringLiteral("A")}},
        CombineCase{"keywords_only", std::nullopt,
                    QStringList{QStringLiteral("x"), QStringLiteral("Ä"), QStringLiteral("ä")},
                    {QStringLiteral("x"), QStringLiteral("Ä")}}),
    [](const auto &info) { return std::string(info.param.name); });
