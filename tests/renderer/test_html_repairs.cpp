// The text repairs of the reader's HTML: base tags, attachment objects, picture file names.
#include "HtmlRepairs.h"
#include "RenderToPDF.h"
#include "RendererTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct RepairCase
{
    const char *name;
    QString in;
    QString out;
};

// Lets gtest name a case by its name instead of printing its bytes.
void PrintTo(const RepairCase &c, std::ostream *os) { *os << c.name; }

QString repeated(const QString &piece, int times)
{
    QString all;
    for (int i = 0; i < times; ++i)
        all += piece;
    return all;
}

// ---- Base tags ----

class RemoveBaseRef : public ::testing::TestWithParam<RepairCase>
{
};

TEST_P(RemoveBaseRef, Repairs)
{
    QString html = GetParam().in;
    // The repair edits the text in place.
    HtmlRepairs::removeBaseRefXMSGTag(html);
    EXPECT_EQ(html, GetParam().out);
}

const QString kMsgBase = QStringLiteral("<base href=\"x-msg://27/\">");

// The cases pin the rule. Base tags with x-msg or https addresses become a newline, in any letter
// case. An http base anywhere keeps every base tag. At most ten tags are removed. The closing >
// must come soon enough (248 letters of address pass, 251 do not) and may not be the text's last
// character.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveBaseRef,
    ::testing::Values(
        RepairCase{"MessageAddress", "<html><head>" + kMsgBase + "</head><body>x</body></html>",
                   "<html><head>\n</head><body>x</body></html>"},
        RepairCase{"UpperCase", "<HEAD><BASE HREF=\"x-msg://1/\"></HEAD>", "<HEAD>\n</HEAD>"},
        RepairCase{"Https", "<base href=\"https://example.com/\">x", "\nx"},
        RepairCase{"HttpKeepsAll", "<base href=\"http://example.com/\">" + kMsgBase + "x",
                   "<base href=\"http://example.com/\">" + kMsgBase + "x"},
        RepairCase{"TenRemoved", repeated(kMsgBase + "x", 10), repeated("\nx", 10)},
        RepairCase{"EleventhStays", repeated(kMsgBase + "x", 11), repeated("\nx", 10) + kMsgBase + "x"},
        RepairCase{"ClosesTooLate", "<base href=\"" + QString(251, 'a') + "\">x", "<base href=\"" + QString(251, 'a') + "\">x"},
        RepairCase{"ClosesJustInTime", "<base href=\"" + QString(248, 'a') + "\">x", "\nx"},
        // The closing text may not take the text's very last character.
        RepairCase{"ClosingAtTheVeryEnd", kMsgBase, kMsgBase},
        RepairCase{"NoBase", "<html><body>x</body></html>", "<html><body>x</body></html>"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Attachment objects ----

class HackImageObjects : public ::testing::TestWithParam<RepairCase>
{
};

TEST_P(HackImageObjects, Repairs)
{
    QString html = GetParam().in;
    HtmlRepairs::hackImageObjectsToImages2(html);
    EXPECT_EQ(html, GetParam().out);
}

const QString kType = QStringLiteral("type=\"application/x-apple-msg-attachment\"");

// object builds the form the repair looks for, and image builds the tag it should become.
QString object(const QString &data) { return "<object " + kType + " data=\"" + data + "\"></object>"; }
QString image(const QString &src) { return "<img " + kType + " src=\"" + src + "\"></img>"; }

// The cases show that object becomes img and data becomes src, while the tag's other attributes
// are kept. DATA in any case and a doubled quote pair are accepted. Nothing changes without the
// type text in the page, but the type need not be on the object. Conversion stops at the first
// object without data, when the first closing tag precedes an opening one, and after 100 objects.
INSTANTIATE_TEST_SUITE_P(
    Cases, HackImageObjects,
    ::testing::Values(
        RepairCase{"One", "x" + object("images/a.png") + "y", "x" + image("images/a.png") + "y"},
        RepairCase{"Two", object("images/a.png") + "<br>" + object("images/b.png"),
                   image("images/a.png") + "<br>" + image("images/b.png")},
        RepairCase{"DataAnyCase", "<object " + kType + " DATA=\"images/a.png\"></object>", image("images/a.png")},
        RepairCase{"DoubledQuotes", "<object " + kType + " data=\"\"images/a.png\"\"></object>",
                   image("images/a.png")},
        RepairCase{"NoAppleType", "<object data=\"images/a.png\"></object>",
                   "<object data=\"images/a.png\"></object>"},
        // The type text may stand anywhere in the page.
        RepairCase{"TypeElsewhere", "<object data=\"a\"></object><p " + kType + ">",
                   "<img src=\"a\"></img><p " + kType + ">"},
        RepairCase{"FirstWithoutDataStops",
                   object("images/a.png") + "<object " + kType + "></object>" + object("images/b.png"),
                   image("images/a.png") + "<object " + kType + "></object>" + object("images/b.png")},
        RepairCase{"ClosingBeforeOpening", "</object>" + object("a"), "</object>" + object("a")},
        RepairCase{"HundredConverted", repeated(object("p"), 101), repeated(image("p"), 100) + object("p")}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Picture file names ----

class PictureNames : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString images() const { return dir.filePath(QStringLiteral("images")); }
    void add(const QString &name, const QByteArray &bytes)
    {
        rendertest::writeFile(images() + QLatin1Char('/') + name, bytes);
    }
};

TEST_F(PictureNames, QuotesBecomeBlanksInACopyAndInTheReferences)
{
    add(QStringLiteral("my\"trip\".png"), "png");
    add(QStringLiteral("plain.png"), "plain");
    QString html = QStringLiteral("<img src=\"images/my\"trip\".png\"><img src=\"images/plain.png\">"
                                  "<a href=\"images/my\"trip\".png\">again</a>");
    // A copy is made under the name with blanks in place of quotes, the original stays, and every
    // reference in src and href is rewritten.
    HtmlRepairs::fixBadCharactersInImageFileNames(html, images());
    EXPECT_EQ(html, QStringLiteral("<img src=\"images/my trip .png\"><img src=\"images/plain.png\">"
                                   "<a href=\"images/my trip .png\">again</a>"));
    EXPECT_EQ(rendertest::readFile(images() + QStringLiteral("/my trip .png")), QByteArray("png"));
    EXPECT_TRUE(QFile::exists(images() + QStringLiteral("/my\"trip\".png")));
}

TEST_F(PictureNames, ShortNamesAndTakenNamesStay)
{
    // a"b.p has a short name, and x y.png is already taken. In both cases neither the page nor any
    // file changes, and the existing x y.png keeps its bytes.
    add(QStringLiteral("a\"b.p"), "short");
    add(QStringLiteral("x\"y.png"), "new");
    add(QStringLiteral("x y.png"), "old");
    const QString original = QStringLiteral("<img src=\"images/a\"b.p\"><img src=\"images/x\"y.png\">");
    QString html = original;
    HtmlRepairs::fixBadCharactersInImageFileNames(html, images());
    EXPECT_EQ(html, original);
    EXPECT_EQ(rendertest::readFile(images() + QStringLiteral("/x y.png")), QByteArray("old"));
    EXPECT_EQ(QDir(images()).entryList(QDir::Files).size(), 3);
}

TEST_F(PictureNames, MissingFolderChangesNothing)
{
    QString html = QStringLiteral("<img src=\"images/x\"y.png\">");
    // When the pictures folder does not exist, the page is left as it is.
    HtmlRepairs::fixBadCharactersInImageFileNames(html, dir.filePath(QStringLiteral("absent")));
    EXPECT_EQ(html, QStringLiteral("<img src=\"images/x\"y.png\">"));
}

} // namespace

// ---- Long words ----

namespace {

// A word of n letters and digits, without a blank.
QString word(qsizetype n)
{
    QString w;
    w.reserve(n);
    // Cycles through 36 letters and digits, so the word has no blank and no character HTML treats
    // specially.
    for (qsizetype i = 0; i < n; ++i)
        w += QLatin1Char("abcdefghijklmnopqrstuvwxyz0123456789"[i % 36]);
    return w;
}

TEST(LongWords, PagesWithoutThemStayAsTheyAre)
{
    // A word of exactly kLongWord letters is not changed, and huge runs inside attributes, style,
    // script and comments are ignored. A return value of 0 means the page was left alone.
    const QString longest = word(HtmlRepairs::kLongWord);
    const QString attribute = "<img src=\"data:image/png;base64," + word(200000) + "\">";
    const QString style = "<style>@font-face{src:url(data:font/woff;base64," + word(200000) + ")}</style>";
    const QString script = "<script>var x='" + word(200000) + "';</script>";
    const QString comment = "<!-- " + word(200000) + " -->";
    for (const QString &page : {"<p>" + longest + " " + longest + "</p>", attribute, style, script, comment,
                                QString("<p>Plain words only</p>")}) {
        QString html = page;
        EXPECT_EQ(HtmlRepairs::breakLongWords(html), 0);
        EXPECT_EQ(html, page);
    }
}

TEST(LongWords, ALongWordWrapsAndEndsWhereNothingMayWrap)
{
    QString html = "<pre>" + word(10000) + "</pre><p>after</p>";
    EXPECT_EQ(HtmlRepairs::breakLongWords(html), 1);
    // Every letter is still there, in order.
    QString letters = html;
    letters.remove(QStringLiteral("<wbr>")).remove(QStringLiteral("<br>"));
    // Removing the inserted tags restores the page exactly, so the repair only inserts.
    EXPECT_EQ(letters, "<pre>" + word(10000) + "</pre><p>after</p>");
    EXPECT_EQ(html.count(QStringLiteral("<br>")), 2);                  // after 4096 and 8192 letters
    EXPECT_EQ(html.count(QStringLiteral("<wbr>")), 10000 / 64 - 2);  // every 64 letters between them
    // The first <wbr> comes right after the first 64 letters.
    EXPECT_TRUE(html.startsWith("<pre>" + word(64) + "<wbr>"));
}

TEST(LongWords, ReferencesAndSurrogatePairsAreNeverCut)
{
    // "&amp;" and a character beyond the Basic Multilingual Plane (two UTF-16 units) fall on
    // places to break at: the first <wbr> waits until after the reference, the next one (64
    // units later) would fall between the two units of the pair.
    const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80");
    QString html = "<p>" + word(63) + "&amp;" + word(63) + pair + word(2000) + "</p>";
    ASSERT_EQ(HtmlRepairs::breakLongWords(html), 1);
    EXPECT_TRUE(html.contains(QStringLiteral("&amp;"))) << html.left(200).toStdString();
    EXPECT_TRUE(html.contains(pair));
    QString letters = html;
    letters.remove(QStringLiteral("<wbr>"));
    EXPECT_EQ(letters, "<p>" + word(63) + "&amp;" + word(63) + pair + word(2000) + "</p>");
    // A break that would fall inside &amp; or the pair moves to just after it.
    EXPECT_TRUE(html.contains("&amp;<wbr>")) << html.left(200).toStdString();
    EXPECT_TRUE(html.contains(pair + "<wbr>")) << html.left(200).toStdString();
}

TEST(LongWords, AWordBeyondWhatIsShownIsCutAndSaysHowMuchIsLeft)
{
    // kMostShown letters are shown. The 12345 beyond them are dropped and replaced by a note
    // giving their count, placed before the element's closing tag.
    const qsizetype n = HtmlRepairs::kMostShown + 12345;
    QString html = "<div>" + word(n) + "</div><p>The end</p>";
    EXPECT_EQ(HtmlRepairs::breakLongWords(html), 1);
    EXPECT_TRUE(html.contains(QStringLiteral(" [… 12345 more characters of this line are not shown]</div><p>The end</p>")))
        << html.right(200).toStdString();
    QString shown = html.left(html.indexOf(QStringLiteral(" [… ")));
    shown.remove(QStringLiteral("<wbr>")).remove(QStringLiteral("<br>"));
    // Once the break tags are removed, what is shown is exactly the first kMostShown letters.
    EXPECT_EQ(shown, "<div>" + word(HtmlRepairs::kMostShown));
}

} // namespace
