// The index of a real archive: a PDF that vantorel renders from a mail message has the
// attributes the search windows rely on, as a metadata item and as a row of the store.
#include "MetadataItem.h"
#include "SearchFixtures.h"
#include "SearchIndex.h"
#include "SearchStore.h"
#include "SearchText.h"
#include "VantorelJob.h"
#include "XattrTempDir.h"

#include <QTest>
#include <gtest/gtest.h>

using platform::FtsExpression;
using platform::MetadataItem;
using platform::SearchIndex;
using platform::SearchStore;

namespace {

// Renders one message into the archive; returns the PDF's path, or an empty text.
QString renderOne(const QString &work, const QString &archive)
{
    // The message sits under work, outside the archive, so the archive holds only what the
    // renderer writes; its Subject header is MIME-encoded, and the checks below expect the decoded
    // text back in the name, title and subject.
    const QString eml = work + "/mail/1.eml";
    testsupport::writeFile(eml, "From: Zoë Ångström <zoe@example.org>\r\n"
                                "To: Bob Stone <bob@example.com>, carl@example.net\r\n"
                                "Subject: =?UTF-8?Q?Invoice_M=C3=A4rz?=\r\n"
                                "Date: Thu, 04 Jul 2013 09:05:03 +0000\r\n"
                                "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                                "Please pay the enclosed invoice by Friday.\r\n");
    const testsupport::VantorelRun run =
        testsupport::runVantorel(testsupport::environmentUnder(work), testsupport::vantorelJob(archive, {eml}));
    // A crash or a non-zero exit gives an empty text, which the caller's
    // ASSERT_FALSE(pdf.isEmpty()) turns into a failure.
    if (run.crashed || run.status != 0)
        return {};
    // value(0) gives an empty QString when no PDF was made, so an empty archive also reads as
    // failure; if there are several PDFs, only the first is used.
    return testsupport::pdfsUnder(archive).value(0);
}

} // namespace

TEST(ArchiveIndex, AnArchivedPdfHasItsMessagesAttributesInItemAndStore)
{
    auto dir = testsupport::makeXattrTempDir(4096);
    ASSERT_TRUE(dir);
    // The canonical form lets pdf be compared as a plain string with the paths the reader returns,
    // without links in the temporary folder's path making them differ.
    const QString archive = QFileInfo(dir->path()).canonicalFilePath() + "/archive";
    QDir().mkpath(archive);
    const QString pdf = renderOne(dir->filePath("work"), archive);
    ASSERT_FALSE(pdf.isEmpty());

    const auto item = MetadataItem::create(pdf);
    ASSERT_TRUE(item);
    // These attributes are read from the file itself; the store checks below compare against this
    // same map, so both sources must agree.
    const QVariantMap a = item->attributes(true);
    // The display name is the file name, and that name carries the decoded subject.
    EXPECT_EQ(a.value(MetadataItem::kDisplayName), QVariant(QFileInfo(pdf).fileName()));
    EXPECT_TRUE(a.value(MetadataItem::kDisplayName).toString().contains("Invoice März"));
    // The Date header, 09:05:03 +0000 on 4 July 2013, becomes exactly this UTC time.
    EXPECT_EQ(a.value(MetadataItem::kContentCreationDate),
              QVariant(QDateTime(QDate(2013, 7, 4), QTime(9, 5, 3), Qt::UTC)));
    // Authors hold only the name from From; the address is in its own attribute.
    EXPECT_EQ(a.value(MetadataItem::kAuthors), QVariant(QVariantList{"Zoë Ångström"}));
    EXPECT_EQ(a.value(MetadataItem::kAuthorEmailAddresses), QVariant(QVariantList{"zoe@example.org"}));
    EXPECT_EQ(a.value(MetadataItem::kRecipientEmailAddresses), QVariant(QVariantList{"bob@example.com", "carl@example.net"}));
    EXPECT_EQ(a.value(MetadataItem::kRecipients).toList().size(), 2);
    // Both recipients are kept, including the one without a display name; only the first is
    // checked for its name, and by contains, so the exact form of an entry is left open.
    EXPECT_TRUE(a.value(MetadataItem::kRecipients).toList().value(0).toString().contains("Bob Stone"));
    EXPECT_EQ(a.value(MetadataItem::kTitle), QVariant("Invoice März"));
    EXPECT_EQ(a.value(MetadataItem::kSubject), QVariant("Invoice März"));
    EXPECT_TRUE(a.value(MetadataItem::kTextContent).toString().contains("enclosed invoice by Friday"));

    SearchIndex index(dir->filePath("index.sqlite"), 2);
    index.addRoot(archive);
    // Indexing runs while the event loop turns; qWaitFor spins it for up to 60000 ms until the
    // root has caught up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return index.hasCaughtUp({archive}); }, 60000));
    auto reader = index.openReader();
    ASSERT_TRUE(reader);
    const auto stored = reader->attributes(pdf, true);
    ASSERT_TRUE(stored);
    // These attributes must come back from the store unchanged; the name is checked by the
    // searches below.
    for (const char *name : {MetadataItem::kAuthors, MetadataItem::kAuthorEmailAddresses, MetadataItem::kRecipients,
                             MetadataItem::kRecipientEmailAddresses, MetadataItem::kTitle,
                             MetadataItem::kContentCreationDate, MetadataItem::kTextContent})
        EXPECT_EQ(stored->value(name), a.value(name)) << name;

    // found runs one full-text term on one table and set of columns within archive and collects
    // the matching paths; the callback returns true to go on. The term is normalized first, so
    // "FRID" and "marz" can match "Friday" and the decoded subject.
    auto found = [&](SearchStore::Index table, const QString &term, bool prefix, const QStringList &columns) {
        QStringList paths;
        reader->forEachItem({archive},
                            {{table, FtsExpression::term(platform::SearchText::normalize(term), prefix, columns)}}, 0,
                            [&](const SearchStore::Row &r) {
                                paths.append(r.path);
                                return true;
                            });
        return paths;
    };
    EXPECT_EQ(found(SearchStore::Index::Words, "FRID", true, {"content"}), QStringList{pdf});
    // "marz" as a whole term, not a prefix, in the other column matches through the title.
    EXPECT_EQ(found(SearchStore::Index::Words, "marz", false, {"other"}), QStringList{pdf});   // the title
    EXPECT_EQ(found(SearchStore::Index::Words, "marz", true, {"name"}), QStringList{pdf});      // "marz.pdf"
    // The Substrings table matches inside words: "angstr" within the author's name, "example.net"
    // inside a recipient's address.
    EXPECT_EQ(found(SearchStore::Index::Substrings, "angstr", false, {"people"}), QStringList{pdf});
    EXPECT_EQ(found(SearchStore::Index::Substrings, "example.net", false, {"people"}), QStringList{pdf});
    // "friday" is only in the body, so the people column yields nothing: the columns limit the
    // match.
    EXPECT_EQ(found(SearchStore::Index::Substrings, "friday", false, {"people"}), QStringList());
}
