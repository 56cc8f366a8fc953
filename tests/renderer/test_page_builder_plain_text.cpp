// The plain text of a message and the body lines of the plain-text page.
#include "MailMessage.h"
#include "HeaderValues.h"
#include "PageBuilder.h"
#include "RendererResources.h"
#include "RenderToPDF.h"
#include "RendererTestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using rendertest::readFile;
using rendertest::writeFile;

namespace {

// A shared header without a Content-Type; each case appends its own, and the body follows it.
const QByteArray kHeader = "From: a@example.com\nTo: b@example.com\nSubject: Test\nDate: Tue, 05 Mar 2024 14:03:00 +0100\n"
                           "MIME-Version: 1.0\n";

// Wraps the parts in a multipart/mixed body with boundary b: each part follows a --b line, and
// --b-- closes the message.
QByteArray mixed(const QList<QByteArray> &parts)
{
    QByteArray message = kHeader + "Content-Type: multipart/mixed; boundary=\"b\"\n\n";
    for (const QByteArray &part : parts)
        message += "--b\n" + part + "\n";
    return message + "--b--\n";
}

// Opens a nested multipart/alternative with boundary c and its first text/plain part; the caller
// adds the text and the closing --c--.
const QByteArray kAlternative = "Content-Type: multipart/alternative; boundary=\"c\"\n\n--c\nContent-Type: text/plain\n\n";

struct BodyCase
{
    const char *name;
    QByteArray message;
    // nullopt means the message offers no plain text at all, while an empty string means plain
    // text was looked for but nothing was found.
    std::optional<QString> text;
};

class PlainTextBody : public ::testing::TestWithParam<BodyCase>
{
};

TEST_P(PlainTextBody, PrefersTheJoinedPartsWhenTheyAreAtLeastAsLong)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("m.eml"));
    writeFile(path, GetParam().message);
    MailMessage message;
    message.loadFromFile(path);
    EXPECT_EQ(PageBuilder::getPlainTextBody(message), GetParam().text);
}

// In JoinedAreLonger the body Hello (5) loses to Hello plus World (10): the text attachment is
// joined and the image skipped. In the alternative cases only the top-level World (5) is joined,
// so Hello ties at 5 and the joined text wins, while Hello! (6) beats it.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlainTextBody,
    ::testing::Values(
        BodyCase{"SinglePart", kHeader + "Content-Type: text/plain\n\nHello\n", QStringLiteral("Hello\n")},
        BodyCase{"HtmlOnly", kHeader + "Content-Type: text/html\n\n<p>Hello</p>\n", std::nullopt},
        // The first part is the body (5 characters); the text parts joined are longer.
        BodyCase{"JoinedAreLonger",
                 mixed({"Content-Type: text/plain\n\nHello", "Content-Type: image/png\n\nxx",
                        "Content-Type: text/plain\nContent-Disposition: attachment; filename=a.txt\n\nWorld"}),
                 QStringLiteral("HelloWorld")},
        // The body comes from the alternative inside; of equal length the joined parts win.
        BodyCase{"EqualLength", mixed({kAlternative + "Hello\n--c--", "Content-Type: text/plain\n\nWorld"}),
                 QStringLiteral("World")},
        BodyCase{"BodyIsLonger", mixed({kAlternative + "Hello!\n--c--", "Content-Type: text/plain\n\nWorld"}),
                 QStringLiteral("Hello!")},
        // Without any text part and without a body the result is empty, not none.
        BodyCase{"MixedWithoutText", mixed({"Content-Type: image/png\n\nxx"}), QString()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PlainTextPage, QuotedXmlIsDroppedFromTheSecondDeclarationOn)
{
    QTemporaryDir dir;
    // The page start comes from a template in the resource folder, so the folder must be set
    // before the page is built.
    RendererResources::setResourceFolder(rendertest::sourceResourceFolder());
    RenderToPDF op;
    op.itemPath = dir.filePath(QStringLiteral("m.eml"));
    writeFile(op.itemPath, kHeader + "Content-Type: text/plain\n\nBefore\n<?xml version=\"1.0\"?>\n<root a=\"1\"/>\n"
                                     "<!DOCTYPE plist PUBLIC>\nAfter\n");
    op.email = std::make_shared<MailMessage>();
    op.email->loadFromFile(op.itemPath);

    const QString page = dir.filePath(QStringLiteral("work/thisEmail.html"));
    QDir().mkpath(dir.filePath(QStringLiteral("work")));
    // The XML declaration leaves no line of its own, and the element after it stays as escaped
    // text. From the DOCTYPE line on nothing appears, and each kept line becomes its own div.
    PageBuilder(op).createTextHTML(page);
    const QString text = QString::fromUtf8(readFile(page));
    const QString start = *HeaderValues(op).fillInPreambleFields(RendererResources::resourceText("emailtemplatestart", "txt"));
    EXPECT_TRUE(text.startsWith(start + QStringLiteral("<div dir=\"auto\">Before</div>\n<div dir=\"auto\">&lt;root a=&quot;1&quot;/&gt;</div>\n</div>\n")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("After")));
}

} // namespace
