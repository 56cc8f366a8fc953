// The character-set operations of a rendering: the encoding of a name, whether the HTML
// declares its character set, and the rewrite of that declaration.
#include "MailMessage.h"
#include "PageCharsets.h"
#include "RenderToPDF.h"
#include "TextEncoding.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace platform;

TEST(RenderCharsets, EncodingOfACharsetName)
{
    const std::pair<const char *, quint32> cases[] = {
        {"", 4},
        {"UTF-8", 4},
        {"Utf-8", 4},
        {"utf-8", 4},
        {"us-ascii", 1},
        {"UTF-16", 10},
        {"Windows-1252", 12},
        {"macintosh", 30},
        {"iso-8859-2", 9},
        {"ISO-8859-1", 5},
        {"windows-1251", 11},
        {"ISO-2022-JP", 21},
        {"euc-jp", 3},
        {"windows-1250", 15},
        {"iso-8859-3", 0x80000203u},
        {"iso-8859-8", 0x80000208u},
        {"x-mac-hebrew", 0x80000005u},
        {"windows-1255", 0x80000505u},
        {"iso-8859-9", 0x80000209u},
        {"iso-8859-4", 0x80000204u},
        {"KOI8-R", 0x80000A02u},
        {"iso-8859-5", 0x80000205u},
        {"Shift_JIS", 0x80000A01u},
        // Through the IANA lookup: encodings with a constant of their own keep it.
        {"windows-1253", 13},
        {"latin1", 5},
        {"cp1250", 15},
        {"iso-8859-15", 0x8000020Fu},
        {"big5", 0x80000A03u},
        {"gb2312", 0x80000930u},
        // Unknown names.
        {"x-no-such-charset", 12},
        {"\"utf-8\"", 12},
        {" utf-8", 12},
    };
    for (const auto &[name, encoding] : cases)
        EXPECT_EQ(PageCharsets::stringEncodingFromInternetCharset(QString::fromLatin1(name)).value(), encoding)
            << name;
    EXPECT_EQ(PageCharsets::stringEncodingFromInternetCharset(QString()).value(), 4u);
}

TEST(RenderCharsets, DeclaredCharacterSet)
{
    const std::pair<const char *, bool> cases[] = {
        {"<html><head><meta charset=\"utf-8\"></head><body></body></html>", true},
        {"<HTML><HEAD><META CHARSET=\"UTF-8\"></HEAD></HTML>", true},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><html><head></head></html>", true},
        // Without a closing head tag there is no declaration in this sense.
        {"<html><meta charset=\"utf-8\"><body></body></html>", false},
        {"<html><head></head><body>charset=utf-8</body></html>", false},
        {"<html><head></head><body>charset=x</body><p>encoding=</p></html>", false},
        {"", false},
    };
    RenderToPDF op;
    for (const auto &[html, declared] : cases)
        EXPECT_EQ(PageCharsets::stringHasCharacterSetEncoded(QString::fromLatin1(html)), declared) << html;
}

namespace {

// A rendering whose message has the given character set.
std::unique_ptr<RenderToPDF> operationWithCharset(const QTemporaryDir &dir, const char *charset)
{
    const QString path = dir.filePath(QStringLiteral("m.eml"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray("From: a@example.com\nSubject: s\nContent-Type: text/html; charset=") + charset +
            "\n\n<html></html>\n");
    f.close();
    auto op = std::make_unique<RenderToPDF>();
    op->email = std::make_shared<MailMessage>();
    op->email->loadFromFile(path);
    return op;
}

} // namespace

TEST(RenderCharsets, DeclarationRewrittenToUTF8)
{
    struct Case
    {
        const char *messageCharset;
        const char *before;
        const char *after;
    };
    const Case cases[] = {
        // The message's character set found in the text (any case).
        {"iso-8859-1",
         "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\"></head><body></body></html>",
         "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head><body></body></html>"},
        // Not found: the value after "charset=" up to the attribute's closing quote.
        {"koi8-r",
         "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\"></head><body></body></html>",
         "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head><body></body></html>"},
        // A quoted value.
        {"koi8-r",
         "<html><head><meta charset=\"windows-1252\"><title>A title</title></head><body></body></html>",
         "<html><head><meta charset=\"utf-8\"><title>A title</title></head><body></body></html>"},
        // A value in single quotes, a long name, and a page that ends soon after its declaration.
        {"koi8-r",
         "<html><head><meta charset='windows-1252'><title>A title</title></head><body></body></html>",
         "<html><head><meta charset='utf-8'><title>A title</title></head><body></body></html>"},
        {"koi8-r",
         "<html><head><meta charset=\"x-a-very-long-charset-name\"><title>T</title></head><body></body></html>",
         "<html><head><meta charset=\"utf-8\"><title>T</title></head><body></body></html>"},
        {"koi8-r", "<head><meta charset=\"latin1\"></head>", "<head><meta charset=\"utf-8\"></head>"},
        // No declaration in the head: unchanged even though the name occurs.
        {"iso-8859-1", "<html><body>iso-8859-1</body></html>", "<html><body>iso-8859-1</body></html>"},
        // The message's character-set name elsewhere in the head stays; the declaration changes.
        {"iso-8859-1",
         "<html><head><title>Re: iso-8859-1 or utf-8?</title>"
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\"></head><body></body></html>",
         "<html><head><title>Re: iso-8859-1 or utf-8?</title>"
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head><body></body></html>"},
        // The message's name is only the beginning of the declared one.
        {"iso-8859-1",
         "<html><head><meta charset=\"ISO-8859-15\"><title>A title</title></head><body></body></html>",
         "<html><head><meta charset=\"utf-8\"><title>A title</title></head><body></body></html>"},
        // An XML declaration, alone and beside a meta element: every declaration changes.
        {"koi8-r",
         "<?xml version=\"1.0\" encoding=\"iso-8859-2\"?><html><head><title>A title</title></head><body></body></html>",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><html><head><title>A title</title></head><body></body></html>"},
        {"koi8-r",
         "<?xml version=\"1.0\" encoding=\"windows-1252\"?><html><head><meta charset=\"windows-1252\">"
         "<title>A title</title></head><body></body></html>",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><html><head><meta charset=\"utf-8\">"
         "<title>A title</title></head><body></body></html>"},
        // Unquoted attribute values.
        {"koi8-r",
         "<html><head><meta http-equiv=Content-Type content=text/html;charset=windows-1252><title>A title</title>"
         "</head><body></body></html>",
         "<html><head><meta http-equiv=Content-Type content=text/html;charset=utf-8><title>A title</title>"
         "</head><body></body></html>"},
        // A declaration in a comment is none; the real one after it changes.
        {"windows-1250",
         "<html><head><!-- was charset=\"windows-1252\" --><meta charset=\"koi8-r\"><title>A title</title></head>"
         "<body></body></html>",
         "<html><head><!-- was charset=\"windows-1252\" --><meta charset=\"utf-8\"><title>A title</title></head>"
         "<body></body></html>"},
        // Text that merely mentions "charset=" in the head, and no declaration: unchanged.
        {"koi8-r",
         "<html><head><title>Set charset=\"latin1\" and see</title></head><body></body></html>",
         "<html><head><title>Set charset=\"latin1\" and see</title></head><body></body></html>"},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before);
        auto op = operationWithCharset(dir, c.messageCharset);
        QString html = QString::fromLatin1(c.before);
        PageCharsets::setHTMLCharacterSetToUTF8(html);
        EXPECT_EQ(html.toStdString(), std::string(c.after));
    }

    // Without a message at all, the declaration itself is rewritten.
    RenderToPDF bare;
    QString html = QStringLiteral(
        "<html><head><meta charset=\"windows-1252\"><title>A title</title></head><body></body></html>");
    PageCharsets::setHTMLCharacterSetToUTF8(html);
    EXPECT_TRUE(html.contains(QLatin1String("charset=\"utf-8\"")));
}
