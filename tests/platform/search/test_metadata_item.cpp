/*
 * Checks MetadataItem against files whose "user.com.apple.metadata:" extended attributes hold
 * property lists. The fixture makes a one-byte 123.emlx in a directory from makeXattrTempDir.
 * Tests store the attributes with store() before they call MetadataItem::create().
 */
#include "ExtendedAttributes.h"
#include "MetadataItem.h"
#include "PropertyList.h"

#include "XattrTempDir.h"

#include <QFile>
#include <gtest/gtest.h>

using platform::ExtendedAttributes;
using platform::MetadataItem;

namespace {

class MetadataItemTest : public ::testing::Test
{
protected:
    std::unique_ptr<QTemporaryDir> dir = testsupport::makeXattrTempDir();
    QString file;
    void SetUp() override
    {
        ASSERT_TRUE(dir && dir->isValid());
        file = dir->filePath(QStringLiteral("123.emlx"));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    void store(const char *name, const QByteArray &bytes)
    {
        // Adds the metadata prefix so the attribute lands where MetadataItem reads it; set()
        // returns 0 on success.
        ASSERT_EQ(ExtendedAttributes::set(file, QByteArray("user.com.apple.metadata:") + name, bytes), 0);
    }
};

} // namespace

TEST_F(MetadataItemTest, NoItemWithoutAFile)
{
    // create() gives no item for a missing path or an empty path, and an item for a file that
    // exists.
    EXPECT_FALSE(MetadataItem::create(dir->filePath(QStringLiteral("missing"))).has_value());
    EXPECT_FALSE(MetadataItem::create(QString()).has_value());
    EXPECT_TRUE(MetadataItem::create(file).has_value());
}

TEST_F(MetadataItemTest, AttributesComeFromTheMetadataExtendedAttributes)
{
    const QVariantList keywords{QStringLiteral("work"), QStringLiteral("Project")};
    // Binary and XML property lists both decode. An entry that holds no property list is still
    // named by attributeNames(), though attribute() gives nothing for it. user.other lies outside
    // the prefix and is neither named nor read.
    store("kMDItemKeywords", platform::plistToBinary(keywords));
    store("kMDItemOMUserTags", platform::plistToXml(QVariantList{QStringLiteral("Work")}));
    store("kMDItemBroken", QByteArray("no property list"));
    ASSERT_EQ(ExtendedAttributes::set(file, "user.other", "x"), 0);

    const auto item = MetadataItem::create(file);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->attribute(QString::fromLatin1(MetadataItem::kKeywords)), QVariant(keywords));
    EXPECT_EQ(item->attribute(QString::fromLatin1(MetadataItem::kOpenMetaUserTags)),
              QVariant(QVariantList{QStringLiteral("Work")}));
    EXPECT_FALSE(item->attribute(QStringLiteral("kMDItemBroken")).has_value());
    EXPECT_FALSE(item->attribute(QStringLiteral("kMDItemAuthors")).has_value());

    QStringList names = item->attributeNames();
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("kMDItemBroken"), QStringLiteral("kMDItemKeywords"),
                                  QStringLiteral("kMDItemOMUserTags")}));
}
