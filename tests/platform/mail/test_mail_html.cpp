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

} // namespace

TEST(MailHTML, RelatedPartsAreWrittenAndReferencesRewritten)
{
    QTemporaryDir dir;
    MailMessage m;
    ASSERT_TRUE(m.loadFromFile(fixture("related.eml")));
    ASSERT_TRUE(m.writeHTMLWithParts(dir.path(), QStringLiteral("thisEmail.html"),
                                     QStringLiteral("images")));

    const QDir images(dir.filePath(QStringLiteral("images")));
    EXPECT_EQ(images.entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("logo.gif"), QStringLiteral("part3.png"), QStringLiteral("pic.png")}));
    EXPECT_TRUE(contents(images.filePath(QStringLiteral("pic.png"))).startsWith("\x89PNG"));
    EXPECT_TRUE(contents(images.filePath(QStringLiteral("logo.gif"))).startsWith("GIF89a"));

    const QByteArray html = contents(dir.filePath(QStringLiteral("thisEmail.html")));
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

TEST(MailHTML, WithoutDeclarationTheFileIsUTF8)
{
    QTemporaryDir dir;
    MailMessage m;
    ASSERT_TRUE(m.loadFromFile(fixture("html-utf8.eml")));
    ASSERT_TRUE(m.writeHTMLWithParts(dir.path(), QStringLiteral("thisEmail.html"),
                                     QStringLiteral("images")));
    EXPECT_EQ(QString::fromUtf8(contents(dir.filePath(QStringLiteral("thisEmail.html")))),
              QStringLiteral("<html><body><p>Grüße – 東京</p></body></html>\n"));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("images"))).isDir());
}

TEST(MailHTML, ADeclarationThatCannotHoldTheTextBecomesUTF8)
{
    QTemporaryDir dir;
    MailMessage m;
    ASSERT_TRUE(m.loadFromFile(fixture("html-declared-too-small.eml")));
    ASSERT_TRUE(m.writeHTMLWithParts(dir.path(), QStringLiteral("thisEmail.html"),
                                     QStringLiteral("images")));
    EXPECT_EQ(QString::fromUtf8(contents(dir.filePath(QStringLiteral("thisEmail.html")))),
              QStringLiteral("<html><head><meta charset=\"utf-8\"></head><body><p>東京</p></body></html>\n"));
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

TEST(MailHTML, HTMLPiecesWithPicturesBetweenThemFormOnePage)
{
    QTemporaryDir dir;
    MailMessage m;
    ASSERT_TRUE(m.loadFromFile(fixture("html-pieces.eml")));
    ASSERT_TRUE(m.writeHTMLWithParts(dir.path(), QStringLiteral("thisEmail.html"),
                                     QStringLiteral("images")));
    EXPECT_EQ(contents(dir.filePath(QStringLiteral("thisEmail.html"))).toStdString(),
              "<html><body><p>Before.</p><img src=\"images/shot.png\"><br/><p>After.</p>"
              "</body></html>");
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("images/shot.png"))));
    // The picture has a name of its own, so it is an attachment too; the second piece is not.
    ASSERT_EQ(m.attachmentCount(), 1);
    EXPECT_EQ(m.attachmentFileName(0), QStringLiteral("shot.png"));
}

TEST(MailHTML, ThePageDeclaresTheCharacterSetItIsWrittenIn)
{
    struct Case
    {
        const char *name;
        const char *page; // as the message carries it, in UTF-8
        QByteArray written;
    };
    const Case cases[] = {
        // Every declaration of a set that cannot hold the text becomes utf-8.
        {"xml-and-meta",
         "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><html><head><meta charset=\"iso-8859-1\"></head>"
         "<body><p>東京</p></body></html>",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><html><head><meta charset=\"utf-8\"></head>"
         "<body><p>\xe6\x9d\xb1\xe4\xba\xac</p></body></html>"},
        {"name-in-title",
         "<html><head><title>iso-8859-1</title><meta http-equiv=\"Content-Type\" "
         "content=\"text/html; charset=iso-8859-1\"></head><body><p>東京</p></body></html>",
         "<html><head><title>iso-8859-1</title><meta http-equiv=\"Content-Type\" "
         "content=\"text/html; charset=utf-8\"></head><body><p>\xe6\x9d\xb1\xe4\xba\xac</p></body></html>"},
        // A UTF-16 name on a file of UTF-8.
        {"wide", "<html><head><meta charset=\"utf-16\"></head><body><p>東京</p></body></html>",
         "<html><head><meta charset=\"utf-8\"></head><body><p>\xe6\x9d\xb1\xe4\xba\xac</p></body></html>"},
        // Written in the set that decides (the XML declaration's); the meta element then says it too.
        {"xml-decides",
         "<?xml version=\"1.0\" encoding=\"windows-1251\"?><html><head><meta charset=\"koi8-r\"></head>"
         "<body><p>Привет</p></body></html>",
         "<?xml version=\"1.0\" encoding=\"windows-1251\"?><html><head><meta charset=\"windows-1251\"></head>"
         "<body><p>\xcf\xf0\xe8\xe2\xe5\xf2</p></body></html>"},
        // A single-quoted name that can hold the text stays.
        {"single-quoted", "<html><head><meta charset='iso-8859-1'></head><body><p>Café</p></body></html>",
         "<html><head><meta charset='iso-8859-1'></head><body><p>Caf\xe9</p></body></html>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString eml = dir.filePath(QStringLiteral("m.eml"));
        QFile f(eml);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("From: a@example.com\nSubject: s\nContent-Type: text/html; charset=utf-8\n"
                           "Content-Transfer-Encoding: 8bit\n\n") + c.page + "\n");
        f.close();
        MailMessage m;
        ASSERT_TRUE(m.loadFromFile(eml));
        ASSERT_TRUE(m.writeHTMLWithParts(dir.path(), QStringLiteral("thisEmail.html"), QStringLiteral("images")));
        EXPECT_EQ(contents(dir.filePath(QStringLiteral("thisEmail.html"))).toStdString(),
                  (c.written + "\n").toStdString());
    }
}
