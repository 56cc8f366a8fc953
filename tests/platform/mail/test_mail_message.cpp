// The message reader: header values, recipients, dates, bodies and the MIME tree.
#include "MailMessage.h"
#include "StandardErrorCapture.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The fixture root is a string literal from the build, joined to "/reader/" by literal
// concatenation.
QString fixture(const char *name)
{
    return QStringLiteral(QUILLMOOR_FIXTURES "/reader/") + QString::fromUtf8(name);
}

// The load is checked with EXPECT rather than ASSERT, so a failing fixture is reported and the
// test still gets its message. The unique_ptr lets callers chain one call on the temporary, as in
// load(...)->readerDate().
std::unique_ptr<MailMessage> load(const char *name)
{
    auto m = std::make_unique<MailMessage>();
    EXPECT_TRUE(m->loadFromFile(fixture(name))) << name;
    return m;
}

// Builds the UTC instants that reader dates are compared with.
QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

} // namespace

TEST(MailMessage, HeaderValuesAreDecodedUnfoldedAndTrimmed)
{
    auto m = load("headers.eml");
    EXPECT_EQ(m->subjectText(), QStringLiteral("Grüße and a folded   tail"));
    // A lower-case name returns the same decoded value as subjectText, so header names match
    // regardless of case.
    EXPECT_EQ(m->headerFieldValue(QStringLiteral("subject")), m->subjectText());
    // The capitalised name finds the Date field, and its value is the field's text, not a
    // converted date.
    EXPECT_EQ(m->headerFieldValue(QStringLiteral("DATE")),
              QStringLiteral("Tue, 14 Mar 2023 09:30:00 +0100"));
    EXPECT_EQ(m->headerFieldValue(QStringLiteral("Received")),
              QStringLiteral("from mx.example.com by mail.example.com; Tue, 14 Mar 2023 08:31:00 +0000"));
    EXPECT_EQ(m->headerFieldValue(QStringLiteral("X-Mailtags")),
              QStringLiteral("{\"mailTagsKeyWords\":[\"a\",\"b\"]}"));
    // A field that is present but empty gives an engaged empty string, while an absent one gives
    // nullopt, so callers can tell the two apart.
    EXPECT_EQ(m->headerFieldValue(QStringLiteral("X-Empty")), QString());
    EXPECT_EQ(m->headerFieldValue(QStringLiteral("X-Absent")), std::nullopt);
    EXPECT_EQ(m->charsetName(), QStringLiteral("utf-8"));
}

TEST(MailMessage, SenderAndRecipientsInDisplayForm)
{
    auto m = load("headers.eml");
    // The display form keeps the name in quotes before the angle address; senderName and
    // senderAddress return the two halves.
    EXPECT_EQ(m->senderText(), QStringLiteral("\"Jürgen Müller\" <juergen@example.de>"));
    EXPECT_EQ(m->senderName(), QStringLiteral("Jürgen Müller"));
    EXPECT_EQ(m->senderAddress(), QStringLiteral("juergen@example.de"));

    // Group members count one by one.
    ASSERT_EQ(m->toCount(), 4);
    // An address without a name stands bare, and a named one takes the quoted form, "Dave"
    // included.
    const char *to[] = {"\"Lee, Ann\" <ann@example.com>", "bob@example.com", "carol@example.org",
                        "\"Dave\" <dave@example.org>"};
    const char *toAddresses[] = {"ann@example.com", "bob@example.com", "carol@example.org",
                                 "dave@example.org"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m->toRecipientAt(i), QString::fromUtf8(to[i])) << i;
        EXPECT_EQ(m->toAddressAt(i), QString::fromUtf8(toAddresses[i])) << i;
    }
    // Indices outside 0..toCount()-1, negative ones included, give nullopt, while toAddressAt
    // gives an empty string instead.
    EXPECT_EQ(m->toRecipientAt(4), std::nullopt);
    EXPECT_EQ(m->toRecipientAt(-1), std::nullopt);
    EXPECT_EQ(m->toAddressAt(4), QString());

    EXPECT_EQ(m->ccRecipientAt(0), QStringLiteral("\"Erin\" <erin@example.net>"));
    EXPECT_EQ(m->ccRecipientAt(1), QStringLiteral("frank@example.net"));
    EXPECT_EQ(m->ccRecipientAt(2), std::nullopt);
    EXPECT_EQ(m->bccRecipientAt(0), QStringLiteral("grace@example.com"));
    EXPECT_EQ(m->bccRecipientAt(1), std::nullopt);
}

// Header bytes outside encoded words are read through fallback character sets, per header: Latin 1
// for this subject and UTF-8 for this sender.
TEST(MailMessage, RawEightBitHeadersDecodeThroughFallbackCharsets)
{
    auto m = load("raw8bit.eml");
    EXPECT_EQ(m->subjectText(), QStringLiteral("Café crème"));   // ISO Latin 1 bytes
    EXPECT_EQ(m->senderName(), QStringLiteral("Renée Dupont")); // UTF-8 bytes
}

// The store's .emlx form begins with a byte count line, which is skipped, and ends in a property
// list trailer, which stays part of the body.
TEST(MailMessage, StoreFormSkipsByteCountAndKeepsTrailerInBody)
{
    auto m = load("store.emlx");
    EXPECT_EQ(m->subjectText(), QStringLiteral("Stored message"));
    EXPECT_EQ(m->senderAddress(), QStringLiteral("ann@example.com"));
    const std::optional<QString> body = m->plainTextBody();
    ASSERT_TRUE(body);
    EXPECT_TRUE(body->startsWith(QStringLiteral("First line.\nSecond line.\n")));
    EXPECT_TRUE(body->contains(QStringLiteral("\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist")));
}

TEST(MailMessage, UnreadableOrUnparsableFilesLoadAsEmptyMessages)
{
    // An empty file, bytes that are no message, a path that does not exist and a directory all
    // make loadFromFile return false.
    for (const QString &path : {fixture("empty.eml"), fixture("garbage.bin"),
                                fixture("does-not-exist.eml"), QStringLiteral(QUILLMOOR_FIXTURES)}) {
        SCOPED_TRACE(path.toStdString());
        MailMessage m;
        EXPECT_FALSE(m.loadFromFile(path));
        EXPECT_EQ(m.subjectText(), QString());
        EXPECT_EQ(m.senderText(), QString());
        EXPECT_EQ(m.senderName(), QString());
        EXPECT_EQ(m.toCount(), 0);
        EXPECT_EQ(m.toRecipientAt(0), std::nullopt);
        EXPECT_EQ(m.headerFieldValue(QStringLiteral("Date")), std::nullopt);
        // Even with nothing loaded, the reader date is valid, so callers need no null check.
        EXPECT_TRUE(m.readerDate().isValid());
        EXPECT_EQ(m.charsetName(), QString());
        EXPECT_FALSE(m.hasHTMLPart());
        EXPECT_EQ(m.plainTextBody(), std::nullopt);
        EXPECT_EQ(m.mimeTree(), std::nullopt);
        EXPECT_EQ(m.attachmentCount(), 0);
        EXPECT_EQ(m.attachmentFileName(0), std::nullopt);
    }
}

TEST(MailMessage, TextWithoutHeaderLinesIsTheBody)
{
    struct Case
    {
        QByteArray bytes;
        const char *body;
    };
    // Line endings stay as they are. A leading byte count line or a mailbox "From " line is
    // skipped before the body.
    const Case cases[] = {
        {"Dear Ann,\nsee you at eight.\n", "Dear Ann,\nsee you at eight.\n"},
        {"Dear Ann,\r\nsee you.\r\n", "Dear Ann,\r\nsee you.\r\n"},
        // The mail store's form: the byte count line is skipped first.
        {"10\nJust text\n", "Just text\n"},
        {"From ann@example.com Mon Jan  1 00:00:00 2024\nA note.\n", "A note.\n"},
    };
    QTemporaryDir dir;
    // The counter gives each case its own file in the one folder.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        const QString path = dir.filePath(QStringLiteral("text%1.eml").arg(n++));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        MailMessage m;
        EXPECT_TRUE(m.loadFromFile(path));
        EXPECT_EQ(m.plainTextBody(), QString::fromUtf8(c.body));
        EXPECT_EQ(m.subjectText(), QString());
        EXPECT_EQ(m.senderText(), QString());
        EXPECT_EQ(m.headerFieldValue(QStringLiteral("Subject")), std::nullopt);
        EXPECT_FALSE(m.hasHTMLPart());
        EXPECT_EQ(m.attachmentCount(), 0);
        EXPECT_TRUE(m.readerDate().isValid());
        // Even headerless text yields a tree: a single text/plain part holding the body.
        const std::optional<MimePart> tree = m.mimeTree();
        ASSERT_TRUE(tree);
        EXPECT_TRUE(tree->isTextPlain());
        EXPECT_EQ(tree->decodedBody(), QString::fromUtf8(c.body));
    }
}

TEST(MailMessage, LoadingAgainReplacesTheMessage)
{
    MailMessage m;
    ASSERT_TRUE(m.loadFromFile(fixture("headers.eml")));
    // A failed load still clears what the earlier load left, so the subject and recipients are
    // empty afterwards.
    EXPECT_FALSE(m.loadFromFile(fixture("empty.eml")));
    EXPECT_EQ(m.subjectText(), QString());
    EXPECT_EQ(m.toCount(), 0);
}

// A Date field, a delivery date and a Received field each give a date. Without any of them, the
// file's modification time is used, and without a file, a fixed reference date.
TEST(MailMessage, ReaderDateFallsBackAndIsNeverNull)
{
    // The Date field's 09:30 +0100 comes back as 08:30 UTC.
    EXPECT_EQ(load("headers.eml")->readerDate(), utc(2023, 3, 14, 8, 30, 0));
    EXPECT_EQ(load("date-delivery.eml")->readerDate(), utc(2023, 1, 5, 7, 8, 9));
    EXPECT_EQ(load("date-received.eml")->readerDate(), utc(2023, 1, 5, 23, 2, 3));

    // Nothing in the message: the file's modification time.
    QTemporaryDir dir;
    // A copy in the temporary folder takes the new time, so the fixture's own timestamp is left as
    // it is.
    const QString copy = dir.filePath(QStringLiteral("x.eml"));
    ASSERT_TRUE(QFile::copy(fixture("date-none.eml"), copy));
    QFile f(copy);
    // QFileDevice::setFileTime works on an open file, hence the open before it.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(utc(2020, 2, 29, 12, 0, 0), QFileDevice::FileModificationTime));
    f.close();
    MailMessage m;
    ASSERT_TRUE(m.loadFromFile(copy));
    EXPECT_EQ(m.readerDate(), utc(2020, 2, 29, 12, 0, 0));

    // No file either: the reference date.
    MailMessage none;
    // The failed load is not checked here; only the date it leaves matters.
    none.loadFromFile(dir.filePath(QStringLiteral("missing.eml")));
    EXPECT_EQ(none.readerDate(), utc(2001, 1, 1, 0, 0, 0));
    // A message that was never loaded gives the same reference date.
    MailMessage fresh;
    EXPECT_EQ(fresh.readerDate(), utc(2001, 1, 1, 0, 0, 0));
}

// A body of nullopt means the message is expected to have no plain text at all.
struct PlainTextCase
{
    const char *file;
    std::optional<const char *> body;
};

// gtest prints a parameter with this in failure output, so the file name appears instead of the
// struct's raw bytes.
void PrintTo(const PlainTextCase &c, std::ostream *os)
{
    *os << c.file;
}

class PlainTextBody : public ::testing::TestWithParam<PlainTextCase>
{
};

TEST_P(PlainTextBody, FollowsTheStructureOfTheMessage)
{
    const PlainTextCase &c = GetParam();
    auto m = load(c.file);
    const std::optional<QString> body = m->plainTextBody();
    if (!c.body) {
        EXPECT_EQ(body, std::nullopt);
        return;
    }
    ASSERT_TRUE(body);
    EXPECT_EQ(body->toStdString(), std::string(*c.body));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlainTextBody,
    ::testing::Values(
        PlainTextCase{"headers.eml", "Hello.\n"},
        // Without a charset: UTF-8 only when valid, else the Western code page.
        PlainTextCase{"nocharset-utf8.eml", "naïve façade\n"},
        PlainTextCase{"nocharset-latin1.eml", "naïve façade\n"},
        // A multipart whose boundary never comes keeps its text.
        PlainTextCase{"noparts.eml", "This text is all there is.\nSecond line.\n"},
        // The first sub-part of a report; the first part of a mixed message; the plain
        // alternative.
        PlainTextCase{"report.eml", "Your message could not be delivered."},
        PlainTextCase{"mixed.eml", "One."},
        PlainTextCase{"related.eml", "Plain version."},
        // HTML only.
        PlainTextCase{"html-utf8.eml", std::nullopt}),
    [](const ::testing::TestParamInfo<PlainTextCase> &info) {
        // Test names may hold only letters, digits and underscores, so "headers.eml" becomes
        // "headers_eml". The cast keeps negative char values away from isalnum.
        std::string name = info.param.file;
        for (char &c : name)
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(MailMessage, MimeTreeOfAMixedMessage)
{
    std::optional<MimePart> tree;
    {
        // The inner block destroys the message before the tree is examined, which shows the tree
        // keeps no hold on it.
        auto m = load("mixed.eml");
        tree = m->mimeTree();
    }
    // The tree outlives its message.
    ASSERT_TRUE(tree);
    EXPECT_TRUE(tree->isMixedMultipart());
    EXPECT_FALSE(tree->isTextPlain());
    ASSERT_EQ(tree->partCount(), 3);
    // Indices past the last part, or below zero, give nullopt.
    EXPECT_EQ(tree->partAt(3), std::nullopt);
    EXPECT_EQ(tree->partAt(-1), std::nullopt);

    const std::optional<MimePart> one = tree->partAt(0), picture = tree->partAt(1),
                                  two = tree->partAt(2);
    ASSERT_TRUE(one && picture && two);
    EXPECT_TRUE(one->isTextPlain());
    EXPECT_FALSE(picture->isTextPlain());
    EXPECT_TRUE(two->isTextPlain());
    EXPECT_EQ(one->decodedBody(), QStringLiteral("One."));
    EXPECT_EQ(two->decodedBody(), QStringLiteral("Two é."));
    // A leaf part has no sub-parts and is not a mixed multipart.
    EXPECT_EQ(one->partCount(), 0);
    EXPECT_FALSE(one->isMixedMultipart());
}

// A mixed multipart whose boundary never appears has no parts, and its whole text is kept as the
// tree's decoded body.
TEST(MailMessage, MimeTreeOfAMultipartWithoutPartsHoldsItsText)
{
    auto m = load("noparts.eml");
    const std::optional<MimePart> tree = m->mimeTree();
    ASSERT_TRUE(tree);
    EXPECT_TRUE(tree->isMixedMultipart());
    EXPECT_EQ(tree->partCount(), 0);
    EXPECT_EQ(tree->decodedBody(), QStringLiteral("This text is all there is.\nSecond line.\n"));
}

TEST(MailMessage, HTMLBodyAndCharsetName)
{
    EXPECT_TRUE(load("related.eml")->hasHTMLPart());
    EXPECT_TRUE(load("html-utf8.eml")->hasHTMLPart());
    EXPECT_FALSE(load("headers.eml")->hasHTMLPart());
    EXPECT_FALSE(load("report.eml")->hasHTMLPart());
    // Not the top level's own: that of the HTML body.
    EXPECT_EQ(load("related.eml")->charsetName(), QStringLiteral("iso-8859-1"));
    // None anywhere.
    EXPECT_EQ(load("names.eml")->charsetName(), QString());
}

TEST(MailMessage, HostileMessagesLoadWithoutHarm)
{
    // 3000 multiparts are nested one in another. Each part opens with the previous boundary and
    // declares the next, the leaf comes under b2999, and no closing delimiter is written.
    QByteArray deep = "Subject: deep\nContent-Type: multipart/mixed; boundary=\"b0\"\n\n";
    for (int i = 1; i < 3000; ++i)
        deep += "--b" + QByteArray::number(i - 1) + "\nContent-Type: multipart/mixed; boundary=\"b" +
                QByteArray::number(i) + "\"\n\n";
    deep += "--b2999\nContent-Type: text/plain\n\nleaf\n";
    // 2000 message/rfc822 header blocks are stacked, each body being the next block, and a bare
    // body comes last.
    QByteArray nested;
    for (int i = 0; i < 2000; ++i)
        nested += "Subject: nested\nContent-Type: message/rfc822\n\n";
    nested += "\nbody\n";

    // Besides the two nestings, the cases cover NUL bytes in headers and body, a 200,000-character
    // subject, base64 cut off mid-part, digits alone, an empty boundary, and base64 with no valid
    // characters. They also cover an unterminated encoded word with an unbalanced quote,
    // recipients made only of punctuation, and an unknown character set over stray bytes.
    const QByteArray cases[] = {
        deep,
        nested,
        QByteArray("Subject: a\0b\nFrom: x\0@y\n\nbody\0more\n", 33),
        "Subject: " + QByteArray(200000, 'x') + "\n\nbody\n",
        "Subject: cut\nContent-Type: multipart/mixed; boundary=q\n\n--q\nContent-Type: image/png\n"
        "Content-Transfer-Encoding: base64\n\niVBORw0KGgo",
        "123\n",
        "Subject: empty boundary\nContent-Type: multipart/mixed; boundary=\"\"\n\n--\n\nx\n",
        "Subject: bad base64\nContent-Type: text/plain\nContent-Transfer-Encoding: base64\n\n!!!*** ^^^\n",
        "Subject: =?utf-8?q?unterminated\nFrom: \"unbalanced <a@b\nTo: ,,,;;;<<>>\n\nx\n",
        "Subject: =?x-no-such-charset?B?AAAA?=\nContent-Type: text/plain; charset=x-no-such\n\n\xff\xfe\n",
    };
    QTemporaryDir dir;
    int n = 0;
    for (const QByteArray &bytes : cases) {
        // Tracing by index names the failing case, since the bytes themselves are too large or
        // binary to print.
        SCOPED_TRACE(n);
        const QString path = dir.filePath(QStringLiteral("hostile%1.eml").arg(n++));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        MailMessage m;
        // Return values are not checked, because each call only has to come back without a crash;
        // of the message, only the date's validity is asserted.
        m.loadFromFile(path);
        (void)m.subjectText();
        (void)m.senderText();
        (void)m.toRecipientAt(0);
        (void)m.plainTextBody();
        EXPECT_TRUE(m.readerDate().isValid());
        if (std::optional<MimePart> tree = m.mimeTree())
            for (int i = 0; i < tree->partCount(); ++i)
                (void)tree->partAt(i)->decodedBody();
        // n has already moved past this case's file, and each output folder is new. mkpath creates
        // it because writeHTMLWithParts writes nothing into an absent folder.
        const QString out = dir.filePath(QStringLiteral("out%1").arg(n));
        ASSERT_TRUE(QDir().mkpath(out));
        m.writeHTMLWithParts(out, QStringLiteral("thisEmail.html"), QStringLiteral("images"));
        m.saveAttachments(out);
    }
}

namespace {

// A message whose text lies inside `depth` multiparts nested one in another.
QByteArray nestedMessage(int depth)
{
    // Each level adds a Content-Type with boundary b<i> and opens its first part, so the next
    // level's header sits inside it, and close gathers the end delimiters.
    QByteArray head = "From: a@example.org\nSubject: deep\nMIME-Version: 1.0\n";
    QByteArray open;
    QByteArray close;
    for (int i = 0; i < depth; ++i) {
        const QByteArray boundary = "b" + QByteArray::number(i);
        open += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\n\n--" + boundary + "\n";
        // Prepending puts the innermost end delimiter first: for depth 2, close reads --b1-- and
        // then --b0--.
        close = "\n--" + boundary + "--\n" + close;
    }
    return head + open + "Content-Type: text/plain; charset=utf-8\n\nThe deep body\n" + close;
}

} // namespace

// The depths run around 64 and far beyond it; the body must be found up to 900 levels and not at
// 5000.
TEST(MailMessageNesting, DeeplyNestedMultipartsKeepTheirBody)
{
    QTemporaryDir dir;
    // Beyond 1000 levels the reader stops looking (the message still loads, without a crash).
    for (const int depth : {1, 63, 64, 65, 200, 900, 5000}) {
        const QString path = dir.filePath(QStringLiteral("deep%1.eml").arg(depth));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(nestedMessage(depth));
        f.close();
        MailMessage m;
        ASSERT_TRUE(m.loadFromFile(path)) << depth;
        // value_or turns a missing body into an empty string, so the check reads false instead of
        // touching an empty optional.
        EXPECT_EQ(m.plainTextBody().value_or(QString()).contains(QStringLiteral("The deep body")), depth <= 900) << depth;
    }
}

TEST(MailMessage, NestingBeyondTheReadersDepthIsNamedInTheSystemLog)
{
    // Multiparts more than 1,000 deep around the only body: the reader does not look that deep,
    // and says so once, naming the file; up to that depth the body is read without a word.
    auto nested = [](int levels) {
        QByteArray open, close;
        for (int i = 0; i < levels; ++i) {
            const QByteArray b = "b" + QByteArray::number(i);
            open += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\n\n--" + b + "\n";
            close = "\n--" + b + "--\n" + close;
        }
        return "From: a@example.org\nSubject: deep\nDate: Thu, 04 Jul 2013 09:05:03 +0000\nMIME-Version: 1.0\n" + open
            + "Content-Type: text/plain\n\nThe deep body\n" + close;
    };
    QTemporaryDir dir;
    // 1000 and 1001 straddle the reader's depth limit, while 10 and 1100 sit well inside and well
    // outside it.
    for (const int levels : {10, 1000, 1001, 1100}) {
        SCOPED_TRACE(levels);
        const QString path = dir.filePath(QStringLiteral("deep%1.eml").arg(levels));
        ASSERT_TRUE(testsupport::writeFile(path, nested(levels)));
        MailMessage m;
        ASSERT_TRUE(m.loadFromFile(path));
        // Capture starts after loading, so any logged line comes from the two reads below.
        testsupport::StandardErrorCapture capture;
        const std::optional<QString> body = m.plainTextBody();
        // This is a second walk of the tree, with its result unused. Since exactly one line is
        // expected from both reads, the note must not repeat on each walk.
        m.hasHTMLPart();
        const QByteArray log = capture.text();
        if (levels <= 1000) {
            EXPECT_EQ(body.value_or(QString()).trimmed(), QStringLiteral("The deep body"));
            EXPECT_TRUE(log.isEmpty()) << log.toStdString();
        } else {
            EXPECT_EQ(log.count('\n'), 1) << log.toStdString();
            // encodeName gives the path as local 8-bit bytes, the form it takes in the captured
            // standard error.
            EXPECT_TRUE(log.contains(QFile::encodeName(path))) << log.toStdString();
        }
    }
}
