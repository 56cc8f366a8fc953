// The character-set declarations of an HTML page: which text declares, which declaration
// decides, and the rewrite of all of them.
#include "HtmlCharset.h"

#include <gtest/gtest.h>

using namespace platform;
using Kind = HtmlCharset::Declaration::Kind;

namespace {

// One expected declaration: its kind, and the name exactly as the page writes it, with quotes and
// outer blanks left off.
struct Found
{
    Kind kind;
    const char *name;
};

// Turns a Kind into a word, so that a mismatch prints something readable. The return after the
// switch covers a value that matches no case.
std::string kindName(Kind k)
{
    switch (k) {
    case Kind::XmlDeclaration:
        return "xml";
    case Kind::MetaCharset:
        return "meta charset";
    case Kind::MetaContentType:
        return "meta content";
    }
    return "?";
}

} // namespace

// Each case lists, in page order, the declarations that declarations() must return. The cases
// cover quoting, blanks around "=" and inside quotes, upper-case tags, the http-equiv content
// form, meta elements that are not Content-Type, a charset attribute that takes the place of
// content in the same element, comments, text that only looks like a declaration, where in the
// page a declaration may stand, and a meta element that is never closed. An unquoted value keeps a
// trailing slash, as in "windows-1252/".
TEST(HtmlCharset, DeclarationsFound)
{
    struct Case
    {
        const char *html;
        std::vector<Found> found;
    };
    const Case cases[] = {
        {"<html><head><meta charset=\"utf-8\"></head></html>", {{Kind::MetaCharset, "utf-8"}}},
        {"<HTML><HEAD><META CHARSET='KOI8-R'></HEAD></HTML>", {{Kind::MetaCharset, "KOI8-R"}}},
        {"<head><meta charset=windows-1252></head>", {{Kind::MetaCharset, "windows-1252"}}},
        {"<head><meta charset=windows-1252/></head>", {{Kind::MetaCharset, "windows-1252/"}}},
        {"<head><meta charset = \" iso-8859-2 \" ></head>", {{Kind::MetaCharset, "iso-8859-2"}}},
        {"<head><meta\ncharset=\"x-a-very-long-charset-name\"></head>",
         {{Kind::MetaCharset, "x-a-very-long-charset-name"}}},
        // http-equiv Content-Type: the charset parameter of the content, in any of its forms.
        {"<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\"></head>",
         {{Kind::MetaContentType, "ISO-8859-1"}}},
        {"<head><meta content=\"text/html;charset=windows-1251;x=y\" http-equiv=\"content-type\"></head>",
         {{Kind::MetaContentType, "windows-1251"}}},
        {"<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset='euc-jp'\"></head>",
         {{Kind::MetaContentType, "euc-jp"}}},
        {"<head><meta http-equiv=Content-Type content=text/html;charset=big5></head>",
         {{Kind::MetaContentType, "big5"}}},
        {"<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset = gb2312\"></head>",
         {{Kind::MetaContentType, "gb2312"}}},
        // Not the Content-Type: no declaration, as in a browser.
        {"<head><meta name=\"description\" content=\"text/html; charset=koi8-r\"></head>", {}},
        {"<head><meta http-equiv=\"refresh\" content=\"5; charset=koi8-r\"></head>", {}},
        // A charset attribute wins over the content in the same element.
        {"<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\" charset=\"utf-8\"></head>",
         {{Kind::MetaCharset, "utf-8"}}},
        // Empty names, comments, other elements and text declare nothing.
        {"<head><meta charset=\"\"><meta charset=\"  \"></head>", {}},
        {"<head><!-- <meta charset=\"koi8-r\"> --><meta charset=\"utf-8\"></head>", {{Kind::MetaCharset, "utf-8"}}},
        {"<head><title>charset=\"koi8-r\" encoding=\"x\"</title><metadata charset=\"x\"></head>", {}},
        {"<html><body><p>no head at all</p></body></html>", {}},
        {"", {}},
        // After the head: not a declaration of the page.
        {"<head></head><body><meta charset=\"koi8-r\"></body>", {}},
        // Without a closing head tag, the first 8192 characters count.
        {"<meta charset=\"koi8-r\"><p>text</p>", {{Kind::MetaCharset, "koi8-r"}}},
        // The XML declaration: only at the start of the page.
        {"<?xml version=\"1.0\" encoding=\"windows-1250\"?><html><head></head></html>",
         {{Kind::XmlDeclaration, "windows-1250"}}},
        {"\xef\xbb\xbf  <?xml version='1.0' encoding='UTF-8' ?><html><head></head></html>",
         {{Kind::XmlDeclaration, "UTF-8"}}},
        {"<html><head><?xml version=\"1.0\" encoding=\"koi8-r\"?></head></html>", {}},
        {"<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><html><head><meta charset=\"koi8-r\">"
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head></html>",
         {{Kind::XmlDeclaration, "iso-8859-1"}, {Kind::MetaCharset, "koi8-r"}, {Kind::MetaContentType, "utf-8"}}},
        // A meta element that never ends before the head does.
        {"<head><meta content=\"text/html; charset=koi8-r</head>", {}},
    };
    for (const Case &c : cases) {
        const QString html = QString::fromUtf8(c.html);
        // Every failure message from this pass of the loop shows the raw HTML of the case.
        SCOPED_TRACE(c.html);
        const QList<HtmlCharset::Declaration> found = HtmlCharset::declarations(html);
        // The ASSERT stops the test at the first case with a wrong count, before the loop below
        // would index past the end of found.
        ASSERT_EQ(found.size(), qsizetype(c.found.size()));
        for (size_t i = 0; i < c.found.size(); ++i) {
            const HtmlCharset::Declaration &d = found[qsizetype(i)];
            EXPECT_EQ(kindName(d.kind), kindName(c.found[i].kind));
            EXPECT_EQ(d.name.toStdString(), std::string(c.found[i].name));
            // start and length must cover exactly the name inside the page text, without quotes or
            // blanks, so mid() over them reproduces the name.
            EXPECT_EQ(html.mid(d.start, d.length), d.name);
        }
        // declaration() must agree with declarations(): empty exactly when the list is empty, and
        // otherwise equal to its first element.
        const std::optional<HtmlCharset::Declaration> first = HtmlCharset::declaration(html);
        EXPECT_EQ(first.has_value(), !found.isEmpty());
        if (first) {
            EXPECT_EQ(*first, found.first());
        }
    }
}

TEST(HtmlCharset, ALongHeadIsSearchedToItsEnd)
{
    // 20000 characters of title push the meta well beyond the 8192-character window.
    const QString filler(20000, QLatin1Char('x'));
    const QString withHead = QStringLiteral("<head><title>") + filler +
                             QStringLiteral("</title><meta charset=\"koi8-r\"></head>");
    // Inside an explicit head the declaration is still found at that distance.
    ASSERT_TRUE(HtmlCharset::declaration(withHead));
    EXPECT_EQ(HtmlCharset::declaration(withHead)->name, QStringLiteral("koi8-r"));
    const QString withoutHead = QStringLiteral("<p>") + filler + QStringLiteral("</p><meta charset=\"koi8-r\">");
    // Without a head, only the first 8192 characters are searched, so the same meta lies out of
    // reach.
    EXPECT_FALSE(HtmlCharset::declaration(withoutHead));
}

// rewriteDeclarations replaces each declared name in place and returns how many names it changed.
// Quotes and all other text stay, even "latin1" in a title or a paragraph, which is not a
// declaration. A name already equal to the new one, in any case, is left as written and not
// counted.
TEST(HtmlCharset, EveryDeclarationIsRewritten)
{
    struct Case
    {
        const char *before;
        const char *after;
        int rewritten;
    };
    const Case cases[] = {
        {"<head><meta charset='windows-1252'></head>", "<head><meta charset='utf-8'></head>", 1},
        {"<head><meta charset=latin1><title>latin1</title></head><p>latin1</p>",
         "<head><meta charset=utf-8><title>latin1</title></head><p>latin1</p>", 1},
        {"<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><head><meta charset=\"koi8-r\">"
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=x-a-very-long-charset-name\"></head>",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><head><meta charset=\"utf-8\">"
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head>",
         3},
        // Names that already say so, in any case, stay as written.
        {"<head><meta charset=\"UTF-8\"><meta charset=\"koi8-r\"></head>",
         "<head><meta charset=\"UTF-8\"><meta charset=\"utf-8\"></head>", 1},
        {"<head><meta charset=\"utf-8\"></head>", "<head><meta charset=\"utf-8\"></head>", 0},
        {"<p>no declaration</p>", "<p>no declaration</p>", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before);
        QString html = QString::fromUtf8(c.before);
        // The count is checked first. The HTML is changed in place by the same call and compared
        // afterwards.
        EXPECT_EQ(HtmlCharset::rewriteDeclarations(html, QStringLiteral("utf-8")), c.rewritten);
        EXPECT_EQ(html.toStdString(), std::string(c.after));
    }
}
