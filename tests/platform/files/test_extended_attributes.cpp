/*
 * Tests the extended-attribute calls and the two formats stored through them: comma-separated tag
 * text and binary property lists. ExtendedAttributes calls return an errno value, 0 on success, or
 * an optional with the errno put into an out-parameter. FileTags turns a list of tags into text
 * and back and keeps it in user.xdg.tags. The metadata readers sort what they find into Found,
 * Missing, NotPropertyList or Failed. The XattrTest fixture gives each test a one-byte file.txt in
 * a folder made by makeXattrTempDir, and the raw stored tag bytes are checked with the external
 * getfattr tool.
 */
#include "ExtendedAttributes.h"
#include "FileTags.h"
#include "MetadataAttribute.h"
#include "PropertyList.h"

#include "TestFiles.h"
#include "XattrTempDir.h"

#include <QFile>
#include <cerrno>
#include <gtest/gtest.h>

using platform::ExtendedAttributes;
using platform::FileTags;

namespace {

class XattrTest : public ::testing::Test
{
protected:
    // May be null; SetUp asserts both that it exists and that it is valid before any test body
    // runs.
    std::unique_ptr<QTemporaryDir> dir = testsupport::makeXattrTempDir();
    QString file;
    void SetUp() override
    {
        ASSERT_TRUE(dir && dir->isValid());
        file = dir->filePath(QStringLiteral("file.txt"));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
};

} // namespace

// The system name is the portable name with "user." put in front.
TEST(ExtendedAttributeNames, PortableNamesGoIntoTheUserNamespace)
{
    EXPECT_EQ(ExtendedAttributes::systemName(QStringLiteral("com.apple.metadata:kMDItemAuthors")),
              QByteArray("user.com.apple.metadata:kMDItemAuthors"));
}

TEST(ExtendedAttributeNames, PathsWithoutFileSystemForm)
{
    // An empty path and one holding a NUL have no byte form. Other text becomes its UTF-8 bytes,
    // such as ä as C3 A4.
    EXPECT_FALSE(ExtendedAttributes::fileSystemPath(QString()).has_value());
    EXPECT_FALSE(ExtendedAttributes::fileSystemPath(QString::fromUtf8("a\0b", 3)).has_value());
    EXPECT_EQ(ExtendedAttributes::fileSystemPath(QStringLiteral("/tmp/ä")), QByteArray("/tmp/\xc3\xa4"));
}

TEST_F(XattrTest, SetGetReplaceRemove)
{
    EXPECT_EQ(ExtendedAttributes::set(file, "user.t", "one"), 0);
    // Setting an existing name replaces its value and still returns 0.
    EXPECT_EQ(ExtendedAttributes::set(file, "user.t", "three"), 0);
    int e = -1;
    // 100 is the largest value accepted. On success the out-parameter is set to 0.
    EXPECT_EQ(ExtendedAttributes::get(file, "user.t", 100, &e), QByteArray("three"));
    EXPECT_EQ(e, 0);
    EXPECT_TRUE(ExtendedAttributes::list(file).contains("user.t"));
    EXPECT_EQ(ExtendedAttributes::remove(file, "user.t"), 0);
    EXPECT_FALSE(ExtendedAttributes::get(file, "user.t", 100, &e).has_value());
    EXPECT_EQ(e, ENODATA);
    // Removing a name that is already gone reports ENODATA rather than 0.
    EXPECT_EQ(ExtendedAttributes::remove(file, "user.t"), ENODATA);
}

TEST_F(XattrTest, ErrorsCarryErrno)
{
    int e = 0;
    ASSERT_EQ(ExtendedAttributes::set(file, "user.big", QByteArray(20, 'x')), 0);
    // The stored value is 20 bytes but only 10 are allowed, so the read fails with ERANGE instead
    // of truncating.
    EXPECT_FALSE(ExtendedAttributes::get(file, "user.big", 10, &e).has_value());
    EXPECT_EQ(e, ERANGE);
    EXPECT_EQ(ExtendedAttributes::set(dir->filePath(QStringLiteral("missing")), "user.t", "v"), ENOENT);
    // An empty path fails with EINVAL before any system call, matching fileSystemPath giving no
    // bytes.
    EXPECT_EQ(ExtendedAttributes::set(QString(), "user.t", "v"), EINVAL);
}

TEST_F(XattrTest, ZeroLengthValueReadsAsEmpty)
{
    ASSERT_EQ(ExtendedAttributes::set(file, "user.empty", QByteArray()), 0);
    const auto v = ExtendedAttributes::get(file, "user.empty", 100);
    // A zero-length value is present and reads as empty, unlike a missing one, which gives no
    // value.
    ASSERT_TRUE(v.has_value());
    EXPECT_TRUE(v->isEmpty());
}

TEST_F(XattrTest, SymbolicLinksAreNotFollowed)
{
    const QString link = dir->filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(file, link));
    // Linux keeps no user attributes on links themselves: the call fails and the target is
    // left alone.
    EXPECT_NE(ExtendedAttributes::set(link, "user.t", "v"), 0);
    int e = 0;
    // The check is made on the target file, which must still have no such attribute.
    EXPECT_FALSE(ExtendedAttributes::get(file, "user.t", 100, &e).has_value());
    EXPECT_EQ(e, ENODATA);
}

struct TagCase
{
    QStringList tags;
    QString text;
};

// Lets gtest name a failing parameter by its encoded text.
void PrintTo(const TagCase &c, std::ostream *os)
{
    *os << '"' << c.text.toStdString() << '"';
}

class FileTagsCoding : public ::testing::TestWithParam<TagCase>
{
};

TEST_P(FileTagsCoding, EncodesAndRoundTrips)
{
    const TagCase &c = GetParam();
    EXPECT_EQ(FileTags::encode(c.tags), c.text);
    EXPECT_EQ(FileTags::decode(c.text), c.tags);
}

// A comma inside a tag becomes %2C. A % becomes %25 only where what follows would read as an
// escape: "50%" and "100% sure" stay as they are, "%2C" becomes "%252C", and in "%%2c" only the
// second % is escaped. Blanks are kept, and an empty list is empty text.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileTagsCoding,
    ::testing::Values(
        TagCase{{}, QString()},
        TagCase{{QStringLiteral("a")}, QStringLiteral("a")},
        TagCase{{QStringLiteral("Work"), QStringLiteral("Büro 東京")}, QStringLiteral("Work,Büro 東京")},
        TagCase{{QStringLiteral("a,b"), QStringLiteral("c")}, QStringLiteral("a%2Cb,c")},
        TagCase{{QStringLiteral("50%"), QStringLiteral("100% sure")}, QStringLiteral("50%,100% sure")},
        TagCase{{QStringLiteral("%2C"), QStringLiteral("%25")}, QStringLiteral("%252C,%2525")},
        TagCase{{QStringLiteral("%2,"), QStringLiteral("%%2c")}, QStringLiteral("%2%2C,%%252c")},
        TagCase{{QStringLiteral(" spaced ")}, QStringLiteral(" spaced ")}));

TEST(FileTagsDecoding, OtherWritersText)
{
    // Empty items are dropped, and a lower-case %2c is still read as a comma.
    EXPECT_EQ(FileTags::decode(QStringLiteral("a,,b,")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(FileTags::decode(QStringLiteral("x%2cy")), QStringList{QStringLiteral("x,y")});
    // Empty tags are left out when encoding, so no empty item appears.
    EXPECT_EQ(FileTags::encode({QStringLiteral("a"), QString(), QStringLiteral("b")}), QStringLiteral("a,b"));
}

TEST_F(XattrTest, TagsLiveInTheFreedesktopAttribute)
{
    int e = -1;
    // A file with no tag attribute reads as an empty list with error 0, not as a failure.
    EXPECT_EQ(FileTags::read(file, &e), QStringList());
    EXPECT_EQ(e, 0);

    ASSERT_EQ(FileTags::write(file, {QStringLiteral("Work"), QStringLiteral("a,b")}), 0);
    EXPECT_EQ(FileTags::read(file), (QStringList{QStringLiteral("Work"), QStringLiteral("a,b")}));
    const auto r = testsupport::runTool(QStringLiteral("getfattr"),
                                        {QStringLiteral("--only-values"), QStringLiteral("-n"),
                                         QStringLiteral("user.xdg.tags"), file});
    // --only-values prints the raw stored bytes, so the encoding is checked without this code
    // decoding it.
    EXPECT_EQ(r.out, QByteArray("Work,a%2Cb"));

    EXPECT_EQ(FileTags::write(file, {}), 0);
    // Writing an empty list removes the attribute instead of storing empty text.
    EXPECT_FALSE(ExtendedAttributes::get(file, "user.xdg.tags", 100).has_value());
    EXPECT_EQ(FileTags::write(file, {}), 0) << "removing absent tags is no error";
}

TEST_F(XattrTest, TagsOfAMissingFile)
{
    int e = 0;
    const QString missing = dir->filePath(QStringLiteral("missing"));
    // A missing file gives no list and ENOENT, and writing to it returns the same code.
    EXPECT_FALSE(FileTags::read(missing, &e).has_value());
    EXPECT_EQ(e, ENOENT);
    EXPECT_EQ(FileTags::write(missing, {QStringLiteral("x")}), ENOENT);
}

namespace {

// The one reader of metadata attributes: what it finds tells a missing attribute, bytes that are
// no property list and a failure apart.
TEST_F(XattrTest, MetadataAttributesAreReadAsPropertyLists)
{
    // The key is the item name with a fixed namespace put in front.
    const QString key = platform::metadataAttributeKey(QStringLiteral("kMDItemAuthors"));
    EXPECT_EQ(key, QStringLiteral("com.apple.metadata:kMDItemAuthors"));
    using Outcome = platform::MetadataAttributeRead::Outcome;

    EXPECT_EQ(platform::readMetadataAttribute(file, key, 4096).outcome, Outcome::Missing);
    const QVariant authors = QVariantList{QStringLiteral("Ann Lee")};
    // Stores the binary property list under the key's system name, the same place the reader
    // looks.
    ASSERT_EQ(ExtendedAttributes::set(file, ExtendedAttributes::systemName(key), platform::plistToBinary(authors)), 0);
    const platform::MetadataAttributeRead found = platform::readMetadataAttribute(file, key, 4096);
    EXPECT_EQ(found.outcome, Outcome::Found);
    EXPECT_EQ(found.value, std::optional<QVariant>(authors));
    // metadataAttributeValue gives only the value, and gives none for anything but Found.
    EXPECT_EQ(platform::metadataAttributeValue(file, key, 4096), std::optional<QVariant>(authors));

    ASSERT_EQ(ExtendedAttributes::set(file, ExtendedAttributes::systemName(key), QByteArray("no property list")), 0);
    EXPECT_EQ(platform::readMetadataAttribute(file, key, 4096).outcome, Outcome::NotPropertyList);
    EXPECT_FALSE(platform::metadataAttributeValue(file, key, 4096).has_value());

    // A zero-length value counts as Missing, not as bytes that are no property list.
    ASSERT_EQ(ExtendedAttributes::set(file, ExtendedAttributes::systemName(key), QByteArray()), 0);
    EXPECT_EQ(platform::readMetadataAttribute(file, key, 4096).outcome, Outcome::Missing);

    // When the file itself is missing, the outcome is Failed and the errno is kept in error.
    const platform::MetadataAttributeRead gone = platform::readMetadataAttribute(file + QStringLiteral(".gone"), key, 4096);
    EXPECT_EQ(gone.outcome, Outcome::Failed);
    EXPECT_EQ(gone.error, ENOENT);
}

} // namespace
