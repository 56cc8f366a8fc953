/*
 * Checks that stamping a rendered PDF copies a message's subject, sender, date, recipients and
 * tags into the PDF's document info, its modification time and its extended attributes, read back
 * through pdfinfo and getfattr. The PdfMetadata fixture writes a small test PDF into a folder that
 * can hold extended attributes. load() writes the message and fills the RenderToPDF fields that
 * PdfStamper reads, so each test calls load before PdfStamper(op).setFileInfo(). PdfTags reuses
 * the same fixture, giving each parameterised tag-merging case a fresh folder.
 */
#include "MetadataAttributes.h"
#include "PdfStamper.h"
#include "RenderToPDF.h"

#include "ExtendedAttributes.h"
#include "MailMessage.h"
#include "PropertyList.h"

#include "RendererTestSupport.h"
#include "TestFiles.h"
#include "XattrTempDir.h"

#include <QFileInfo>
#include <gtest/gtest.h>

using platform::ExtendedAttributes;
using testsupport::runTool;

namespace {

const QByteArray kSender = "From: Ann Example <ann@example.com>\n";
const QByteArray kDate = "Date: Tue, 02 Mar 2021 10:00:00 +0000\n";
// The instant of kDate, expected as both the PDF's creation date and the file's modification time.
const QDateTime kMessageDate(QDate(2021, 3, 2), QTime(10, 0), Qt::UTC);

class PdfMetadata : public ::testing::Test
{
protected:
    // May give null when no folder with extended attributes can be made; SetUp asserts on this
    // before any test runs.
    std::unique_ptr<QTemporaryDir> dir = testsupport::makeXattrTempDir();
    QString message;
    QString pdf;
    RenderToPDF op;

    void SetUp() override
    {
        ASSERT_TRUE(dir && dir->isValid());
        message = dir->filePath(QStringLiteral("message.eml"));
        pdf = dir->filePath(QStringLiteral("2021-03-02 10-00-00 Lunch.pdf"));
        // The test PDF carries its own entries, such as Creator "test writer", which stamping must
        // keep.
        ASSERT_TRUE(testsupport::writeTestPdf(pdf));
    }

    // Loads a message made of the header lines and a short body into the operation.
    void load(const QByteArray &headers)
    {
        rendertest::writeFile(message, headers + "\nHello\n");
        // These are the fields PdfStamper reads; the subject comes from the parsed message, so it
        // is decoded as the message parser decodes it.
        op.itemPath = message;
        op.destinationPDF = pdf;
        op.email = std::make_shared<MailMessage>();
        op.email->loadFromFile(message);
        op.emailSubject = op.email->subjectText();
    }

    QString pdfinfo(const QString &field) const
    {
        // -isodates makes pdfinfo print dates as ISO 8601. pdfinfo prints one "Field: value" line
        // per entry, and "<missing>" is returned when no such line exists, which keeps an absent
        // entry apart from an empty one.
        const auto r = runTool(QStringLiteral("pdfinfo"), {QStringLiteral("-isodates"), pdf});
        for (const QString &line : QString::fromUtf8(r.out).split(u'\n'))
            if (line.startsWith(field + u':'))
                return line.mid(field.size() + 1).trimmed();
        return QStringLiteral("<missing>");
    }

    // The value of an extended attribute as getfattr prints it, or none.
    std::optional<QByteArray> getfattr(const QString &name, const QString &path = {}) const
    {
        // --only-values prints the raw bytes. A non-zero exit is taken to mean the attribute is
        // absent, and the path defaults to the PDF.
        const auto r = runTool(QStringLiteral("getfattr"), {QStringLiteral("--only-values"), QStringLiteral("-n"),
                                                             name, path.isEmpty() ? pdf : path});
        if (r.exitCode != 0)
            return std::nullopt;
        return r.out;
    }

    std::optional<QVariant> metadataAttribute(const char *name) const
    {
        // These attributes hold a binary property list, so the helper checks its "bplist00" header
        // before decoding it.
        const auto bytes = getfattr(QStringLiteral("user.com.apple.metadata:") + QLatin1StringView(name));
        if (!bytes)
            return std::nullopt;
        EXPECT_TRUE(bytes->startsWith("bplist00")) << name;
        return platform::plistFromData(*bytes);
    }

    void setSourceMetadata(const char *name, const QVariantList &value)
    {
        // Writes onto the source message, where the stamper looks for the item's tags and
        // keywords; 0 means the attribute was set.
        ASSERT_EQ(ExtendedAttributes::set(message, QByteArray("user.com.apple.metadata:") + name,
                                          platform::plistToBinary(value)),
                  0);
    }
};

} // namespace

TEST_F(PdfMetadata, StampsDocumentAttributesDateSenderAndRecipients)
{
    load(kSender + kDate
         + "To: bob@example.com, Carl Example <carl@example.com>, \"Dee, D.\" <dee@example.com>\n"
           "Subject: Lunch on Friday\n");
    PdfStamper(op).setFileInfo();

    EXPECT_EQ(pdfinfo(QStringLiteral("Title")), QStringLiteral("Lunch on Friday"));
    EXPECT_EQ(pdfinfo(QStringLiteral("Subject")), QStringLiteral("Lunch on Friday"));
    EXPECT_EQ(pdfinfo(QStringLiteral("Author")), QStringLiteral("Ann Example <ann@example.com>"));
    EXPECT_EQ(pdfinfo(QStringLiteral("CreationDate")), QStringLiteral("2021-03-02T10:00:00Z"));
    // Stamping rewrites only its own entries; the Creator written by the test PDF survives.
    EXPECT_EQ(pdfinfo(QStringLiteral("Creator")), QStringLiteral("test writer")) << "other entries stay";
    EXPECT_EQ(pdfinfo(QStringLiteral("Keywords")), QStringLiteral("<missing>"));
    // The file's modification time is moved to the message's date.
    EXPECT_EQ(QFileInfo(pdf).lastModified().toUTC(), kMessageDate);

    // The display name and the address of the sender are split: the authors attribute holds only
    // the name, and the address attribute holds only the address.
    EXPECT_EQ(metadataAttribute("kMDItemAuthors"), QVariant(QVariantList{QStringLiteral("Ann Example")}));
    EXPECT_EQ(metadataAttribute("kMDItemAuthorEmailAddresses"),
              QVariant(QVariantList{QStringLiteral("ann@example.com")}));
    // The quoted name "Dee, D." is not split at its comma, so there are three recipients and three
    // addresses.
    EXPECT_EQ(metadataAttribute("kMDItemRecipientEmailAddresses"),
              QVariant(QVariantList{QStringLiteral("bob@example.com"), QStringLiteral("carl@example.com"),
                                    QStringLiteral("dee@example.com")}));
    const auto recipients = metadataAttribute("kMDItemRecipients");
    ASSERT_TRUE(recipients.has_value());
    const QVariantList list = recipients->toList();
    ASSERT_EQ(list.size(), 3);
    // A recipient without a name is listed by its address, and a named one keeps its
    // angle-bracketed address.
    EXPECT_EQ(list.at(0).toString(), QStringLiteral("bob@example.com"));
    EXPECT_TRUE(list.at(1).toString().contains(QStringLiteral("<carl@example.com>")));
    // With neither an X-Mailtags header nor source tags, the tags attribute is not written at all.
    EXPECT_FALSE(getfattr(QStringLiteral("user.xdg.tags")).has_value()) << "no tags without a source";
}

TEST_F(PdfMetadata, SenderWithoutNameGivesNoAuthor)
{
    // A bare address gives no Author entry and no authors attribute, but the address is still
    // recorded. With no To line, no recipient attribute is written.
    load("From: ann@example.com\n" + kDate + "Subject: x\n");
    PdfStamper(op).setFileInfo();
    EXPECT_EQ(pdfinfo(QStringLiteral("Author")), QStringLiteral("<missing>"));
    EXPECT_FALSE(metadataAttribute("kMDItemAuthors").has_value());
    EXPECT_EQ(metadataAttribute("kMDItemAuthorEmailAddresses"),
              QVariant(QVariantList{QStringLiteral("ann@example.com")}));
    EXPECT_FALSE(metadataAttribute("kMDItemRecipients").has_value()) << "no To recipients";
    EXPECT_FALSE(metadataAttribute("kMDItemRecipientEmailAddresses").has_value());
}

TEST_F(PdfMetadata, AMessageWithoutSubjectGetsAnEmptyTitle)
{
    load(kSender + kDate);
    PdfStamper(op).setFileInfo();
    // An empty string, not "<missing>": the Title and Subject entries are written even when they
    // are empty.
    EXPECT_EQ(pdfinfo(QStringLiteral("Title")), QString());
    EXPECT_EQ(pdfinfo(QStringLiteral("Subject")), QString());
}

TEST_F(PdfMetadata, KeywordsComeFromTheSourceItemTagsFirst)
{
    load(kSender + kDate + "Subject: x\n");
    setSourceMetadata("kMDItemOMUserTags", {QStringLiteral("Work"), QStringLiteral("urgent")});
    setSourceMetadata("kMDItemKeywords", {QStringLiteral("work"), QStringLiteral("Project")});
    PdfStamper(op).setFileInfo();
    // Source user tags come first and are followed by source keywords. "work" is dropped as a
    // repeat of "Work", so this merge ignores case, unlike the exact comparison of the xdg tags in
    // PdfTags, and the result is joined with ", ".
    EXPECT_EQ(pdfinfo(QStringLiteral("Keywords")), QStringLiteral("Work, urgent, Project"));
}

TEST_F(PdfMetadata, AFileThatIsNoPdfIsLeftUntouched)
{
    load(kSender + kDate + "Subject: x\nX-Mailtags: {\"mailTagsKeyWords\":[\"a\"]}\n");
    // The X-Mailtags header would normally produce tags. With content that is not a PDF, the
    // bytes, the modification time and the extended attributes must all stay as they were.
    rendertest::writeFile(pdf, "not a PDF");
    const QDateTime before = QFileInfo(pdf).lastModified();
    PdfStamper(op).setFileInfo();
    EXPECT_EQ(rendertest::readFile(pdf), QByteArray("not a PDF"));
    EXPECT_EQ(QFileInfo(pdf).lastModified(), before);
    EXPECT_TRUE(ExtendedAttributes::list(pdf).isEmpty());

    QFile::remove(pdf);
    // When the PDF is missing, stamping must not create a file.
    PdfStamper(op).setFileInfo();
    EXPECT_FALSE(QFileInfo::exists(pdf));
}

struct TagCase
{
    const char *name;
    QByteArray header; // the X-Mailtags line, or empty for none
    QStringList sourceTags;
    // Exact bytes expected in the PDF's user.xdg.tags, or nullopt when the attribute must not be
    // written.
    std::optional<QByteArray> expected; // user.xdg.tags of the PDF, or none when absent
};

// Lets gtest show a failing case by its name instead of dumping the fields.
void PrintTo(const TagCase &c, std::ostream *os)
{
    *os << c.name;
}

// Combines the metadata fixture with parameters, so each tag case gets its own folder and
// operation.
class PdfTags : public PdfMetadata, public ::testing::WithParamInterface<TagCase>
{
};

TEST_P(PdfTags, HeaderKeywordsThenSourceTags)
{
    const TagCase &c = GetParam();
    load(kSender + kDate + "Subject: x\n" + c.header);
    if (!c.sourceTags.isEmpty()) {
        // setAppleTags returns an optional error, and no value means the tags were set.
        ASSERT_FALSE(MetadataAttributes::setAppleTags(c.sourceTags, message).has_value());
    }
    PdfStamper(op).setFileInfo();
    EXPECT_EQ(getfattr(QStringLiteral("user.xdg.tags")), c.expected);
}

// Header keywords come first, followed by the source tags that are not already present, compared
// exactly, and all are joined with ",". A comma inside a keyword is written as %2C, and non-ASCII
// keywords pass through as UTF-8. A header that is not JSON, or an object without the member, is
// ignored and only the source tags remain. A JSON array, a member that is not an array, or a
// non-string element suppresses the attribute entirely, source tags included. The last argument
// names each case after its name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, PdfTags,
    ::testing::Values(
        TagCase{"header_then_new_source_tags", "X-Mailtags: {\"mailTagsKeyWords\":[\"a\",\"b\"]}\n",
                {QStringLiteral("b"), QStringLiteral("c")}, QByteArray("a,b,c")},
        TagCase{"compared_exactly", "X-Mailtags: {\"mailTagsKeyWords\":[\"A\"]}\n", {QStringLiteral("a")},
                QByteArray("A,a")},
        TagCase{"no_header", "", {QStringLiteral("x")}, QByteArray("x")},
        TagCase{"nothing", "", {}, std::nullopt},
        TagCase{"header_only", "X-Mailtags: {\"mailTagsKeyWords\":[\"Büro\",\"a,b\"]}\n", {},
                QByteArray("B\xc3\xbcro,a%2Cb")},
        TagCase{"not_json", "X-Mailtags: mailTagsKeyWords=a\n", {QStringLiteral("x")}, QByteArray("x")},
        TagCase{"object_without_member", "X-Mailtags: {\"other\":[\"a\"]}\n", {QStringLiteral("x")},
                QByteArray("x")},
        TagCase{"json_array", "X-Mailtags: [\"a\"]\n", {QStringLiteral("x")}, std::nullopt},
        TagCase{"member_not_array", "X-Mailtags: {\"mailTagsKeyWords\":\"a\"}\n", {QStringLiteral("x")},
                std::nullopt},
        TagCase{"member_with_a_number", "X-Mailtags: {\"mailTagsKeyWords\":[\"a\",1]}\n",
                {QStringLiteral("x")}, std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });
