// The HTML body written with its related parts for the page renderer.
#include "MailMessage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString fixture(const char *name)
{
    return QStringLiteral(QUILLMOOR_FIXTURES "/reader/") + QString::fromUtf8(name);
}

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A message whose body is the given HTML page, written as UTF-8 into the folder.
QString messageWithPage(const QTemporaryDir &dir, const QByteArray &page)
{
    const QString eml = dir.filePath(QStringLiteral("m.eml"));
    QFile f(eml);
    if (f.open(QIODevice::WriteOnly))
        f.write(QByteArray("From: a@example.com\nSubject: s\nContent-Type: text/html; charset=utf-8\n"
                           "Content-Transfer-Encoding: 8bit\n\n") + page + "\n");
    return eml;
}

// Loads the message and writes its page "thisEmail.html" with its parts in "images" into the
// folder; the message stays loaded in m.
bool writePage(MailMessage &m, const QString &message, const QTemporaryDir &dir)
{
    return m.loadFromFile(message)
        && m.writeHTMLWithParts(dir.path(), QStringLiteral("thisEmail.html"), QStringLiteral("images"));
}

QByteArray pageIn(const QTemporaryDir &dir)
{
    return contents(dir.filePath(QStringLiteral("thisEmail.html")));
}

} // namespace

TEST(MailHTML, RelatedPartsAreWrittenAndReferencesRewritten)
{
    QTemporaryDir dir;
    MailMessage m;
    ASSERT_TRUE(writePage(m, fixture("related.eml"), dir));

    const QDir images(dir.filePath(QStringLiteral("images")));
    EXPECT_EQ(images.entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("logo.gif"), QStringLiteral("part3.png"), QStringLiteral("pic.png")}));
    EXPECT_TRUE(contents(images.filePath(QStringLiteral("pic.png"))).startsWith("\x89PNG"));
    EXPECT_TRUE(contents(images.filePath(QStringLiteral("logo.gif"))).startsWith("GIF89a"));

    const QByteArray html = pageIn(dir);
    // cid: references in attributes, in an object's data and in a style; a content location.
    EXPECT_TRUE(html.contains("<img src=\"images/pic.png\">")) << html.constData();
    EXPECT_TRUE(html.contains("<img src='images/logo.gif'>"));
    EXPECT_TRUE(html.contains("data=\"images/pic.png\""));
    EXPECT_TRUE(html.contains("url(images/pic.png)"));
    EXPECT_FALSE(html.contains("cid:"));
    // Written in the declared character set (read as browsers read it).
    EXPECT_TRUE(html.contains("charset=iso-8859-1"));
    EXPECT_TRUE(html.contains("<p>Caf\xe9</p>"));
}

TEST(MailHTML, NoHTMLBodyOrNoFolderWritesNothing)
{
    QTemporaryDir dir;
    MailMessage plain;
    ASSERT_TRUE(plain.loadFromFile(fixture("headers.eml")));
    EXPECT_FALSE(plain.writeHTMLWithParts(dir.path(), QStringLiteral("thisEmail.html"),
                                          QStringLiteral("images")));
    EXPECT_TRUE(QDir(dir.path()).isEmpty());

    MailMessage html;
    ASSERT_TRUE(html.loadFromFile(fixture("html-utf8.eml")));
    EXPECT_FALSE(html.writeHTMLWithParts(dir.filePath(QStringLiteral("absent")),
                                         QStringLiteral("thisEmail.html"), QStringLiteral("images")));
}

// The page as written: its bytes, and the files beside it.
TEST(MailHTML, ThePageIsWrittenInTheCharacterSetItDeclares)
{
    struct Case
    {
        const char *name;
        const char *fixture;  // a message of the fixtures, or
        const char *page;     // a page as a message carries it, in UTF-8
        QByteArray written;
        QStringList beside;   // files and folders the page refers to
    };
    const Case cases[] = {
        {"no declaration: UTF-8", "html-utf8.eml", nullptr,
         "<html><body><p>Gr\xc3\xbc\xc3\x9f" "e \xe2\x80\x93 \xe6\x9d\xb1\xe4\xba\xac</p></body></html>\n",
         {QStringLiteral("images")}},
        {"a declaration that cannot hold the text becomes UTF-8", "html-declared-too-small.eml", nullptr,
         "<html><head><meta charset=\"utf-8\"></head><body><p>\xe6\x9d\xb1\xe4\xba\xac</p></body></html>\n", {}},
        // The picture between two pieces of HTML has a name of its own, so it is an attachment too.
        {"pieces with a picture between them form one page", "html-pieces.eml", nullptr,
         "<html><body><p>Before.</p><img src=\"images/shot.png\"><br/><p>After.</p></body></html>",
         {QStringLiteral("images/shot.png")}},
        // Every declaration of a set that cannot hold the text becomes utf-8.
        {"xml-and-meta", nullptr,
         "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><html><head><meta charset=\"iso-8859-1\"></head>"
         "<body><p>東京</p></body></html>",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><html><head><meta charset=\"utf-8\"></head>"
         "<body><p>\xe6\x9d\xb1\xe4\xba\xac</p></body></html>\n", {}},
        {"name-in-title", nullptr,
         "<html><head><title>iso-8859-1</title><meta http-equiv=\"Content-Type\" "
         "content=\"text/html; charset=iso-8859-1\"></head><body><p>東京</p></body></html>",
         "<html><head><title>iso-8859-1</title><meta http-equiv=\"Content-Type\" "
         "content=\"text/html; charset=utf-8\"></head><body><p>\xe6\x9d\xb1\xe4\xba\xac</p></body></html>\n", {}},
        // A UTF-16 name on a file of UTF-8.
        {"wide", nullptr, "<html><head><meta charset=\"utf-16\"></head><body><p>東京</p></body></html>",
         "<html><head><meta charset=\"utf-8\"></head><body><p>\xe6\x9d\xb1\xe4\xba\xac</p></body></html>\n", {}},
        // Written in the set that decides (the XML declaration's); the meta element then says it too.
        {"xml-decides", nullptr,
         "<?xml version=\"1.0\" encoding=\"windows-1251\"?><html><head><meta charset=\"koi8-r\"></head>"
         "<body><p>Привет</p></body></html>",
         "<?xml version=\"1.0\" encoding=\"windows-1251\"?><html><head><meta charset=\"windows-1251\"></head>"
         "<body><p>\xcf\xf0\xe8\xe2\xe5\xf2</p></body></html>\n", {}},
        // A single-quoted name that can hold the text stays.
        {"single-quoted", nullptr, "<html><head><meta charset='iso-8859-1'></head><body><p>Café</p></body></html>",
         "<html><head><meta charset='iso-8859-1'></head><body><p>Caf\xe9</p></body></html>\n", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        MailMessage m;
        const QString message = c.fixture ? fixture(c.fixture) : messageWithPage(dir, c.page);
        ASSERT_TRUE(writePage(m, message, dir));
        EXPECT_EQ(pageIn(dir).toStdString(), c.written.toStdString());
        for (const QString &file : c.beside)
            EXPECT_TRUE(QFileInfo::exists(dir.filePath(file))) << file.toStdString();
    }
}

TEST(MailHTML, APictureBetweenHtmlPiecesIsAnAttachmentTooAndTheSecondPieceIsNot)
{
    QTemporaryDir dir;
    MailMessage m;
    ASSERT_TRUE(writePage(m, fixture("html-pieces.eml"), dir));
    ASSERT_EQ(m.attachmentCount(), 1);
    EXPECT_EQ(m.attachmentFileName(0), QStringLiteral("shot.png"));
}
