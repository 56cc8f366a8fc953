// Escaping, tiny headers and tag finders of the rendered page.
#include "HeaderValues.h"
#include "HtmlRepairs.h"
#include "RendererResources.h"
#include "RenderToPDF.h"
#include "RendererTestSupport.h"
#include "UserDefaults.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using rendertest::writeFile;

namespace {

// The opening markup that every tiny-headers fragment starts with; expected strings are built on
// it, so these tests never spell out its text.
const QString kOpening = HeaderValues::tinyHeadersOpening();
// The whole fragment returned when the job turns tiny headers off, whatever the message holds.
const QString kSkipped = QStringLiteral("<div class='rawheadersskippedinprefs'></div>");

// ---- Escaping ----

struct EscapeCase
{
    // Input and expected output, both UTF-8; they are converted to QString before the comparison,
    // so the non-ASCII case compares characters, not bytes.
    const char *in;
    const char *out;
};

// Parameterised fixture: gtest runs EscapesTheFiveCharacters once for each EscapeCase listed
// below.
class ConvertToXMLEntities : public ::testing::TestWithParam<EscapeCase>
{
};

TEST_P(ConvertToXMLEntities, EscapesTheFiveCharacters)
{
    EXPECT_EQ(HeaderValues::convertToXMLEntities(QString::fromUtf8(GetParam().in)), QString::fromUtf8(GetParam().out));
}

// Only the five characters & < > " ' are rewritten. Empty input gives empty output, and plain
// text, non-ASCII letters and a carriage return pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertToXMLEntities,
    ::testing::Values(EscapeCase{"", ""}, EscapeCase{"plain text", "plain text"},
                      EscapeCase{"From: \"Ann\" <ann@example.com>", "From: &quot;Ann&quot; &lt;ann@example.com&gt;"},
                      EscapeCase{"it's A&B", "it&apos;s A&amp;B"},
                      // Ampersands of entities already in the text are escaped once, and only once.
                      EscapeCase{"&lt;", "&amp;lt;"}, EscapeCase{"<>&\"'", "&lt;&gt;&amp;&quot;&apos;"},
                      EscapeCase{"Grüße\r", "Grüße\r"}));

// ---- Tag finders ----

TEST(IndexOfEndOfFirst, FindsTheCharacterAfterTheClosingBracket)
{
    // The result is the index just past the '>' that closes the first match. In
    // "<html><head><title>", "<head" starts at 6 and its '>' is at 11, so the result is 12. With
    // the attribute lang="en" the '>' is at 21, giving 22.
    EXPECT_EQ(HtmlRepairs::indexOfEndOfFirst("<head", "<html><head><title>"), 12);
    EXPECT_EQ(HtmlRepairs::indexOfEndOfFirst("<head", "<html><head lang=\"en\">x"), 22);
    // The search is case-sensitive, so "<HEAD>" does not match "<head" and gives -1.
    EXPECT_EQ(HtmlRepairs::indexOfEndOfFirst("<head", "<html><HEAD>"), -1);
    // A prefix that has no '>' after it counts as not found, and so does empty input.
    EXPECT_EQ(HtmlRepairs::indexOfEndOfFirst("<head", "<html><head"), -1);
    EXPECT_EQ(HtmlRepairs::indexOfEndOfFirst("<head", ""), -1);
}

// Expected results of the three finders for one input. The field html_ is named apart from html,
// which holds the input itself.
struct TagCase
{
    const char *html;
    qsizetype html_, head, body;
};

class TagFinders : public ::testing::TestWithParam<TagCase>
{
};

TEST_P(TagFinders, GiveTheInsertionPointOrNotFound)
{
    const QString html = QString::fromUtf8(GetParam().html);
    // Each finder returns the index just past its tag's '>', which is the point where markup can
    // be inserted.
    EXPECT_EQ(HtmlRepairs::endOfHtmlTag(html), GetParam().html_);
    EXPECT_EQ(HtmlRepairs::endOfHeadTag(html), GetParam().head);
    EXPECT_EQ(HtmlRepairs::endOfBodyTag(html), GetParam().body);
}

constexpr qsizetype NF = HtmlRepairs::kTagNotFound;

// These rows require the finders to accept all-lower-case or all-upper-case tags and to prefer a
// lower-case match, while mixed case is never found. In "<body><header>h</header><head>", "<head"
// first matches inside "<header>", whose '>' is at 13, so the head result is 14.
INSTANTIATE_TEST_SUITE_P(
    Cases, TagFinders,
    ::testing::Values(
        TagCase{"<html><head></head><body>x</body></html>", 6, 12, 25},
        TagCase{"<HTML><HEAD></HEAD><BODY bgcolor=white>x</BODY></HTML>", 6, 12, 39},
        // Mixed case is not found.
        TagCase{"<Html><Head></Head><Body>x</Body></Html>", NF, NF, NF},
        // A tag without any ">" after it.
        TagCase{"text <head", NF, NF, NF},
        // "<head" also matches "<header"; the first occurrence wins.
        TagCase{"<body><header>h</header><head>", NF, 14, 6},
        // Lower case wins even when an upper-case tag comes first.
        TagCase{"<BODY><body class=x>", NF, NF, 20},
        TagCase{"no tags at all", NF, NF, NF}));

// ---- Tiny headers ----

class TinyHeaders : public ::testing::Test
{
protected:
    // Each test gets its own folder, which QTemporaryDir removes when the fixture is destroyed.
    QTemporaryDir dir;
    QString write(const QByteArray &bytes)
    {
        // Always the same file name, so a second write in one test replaces the first message.
        const QString path = dir.filePath(QStringLiteral("message.eml"));
        writeFile(path, bytes);
        return path;
    }
};

TEST_F(TinyHeaders, LineFeedHeaderEndsAtTheBlankLine)
{
    // Lines are split on '\n'. Each header line becomes its text followed by "</br>", the blank
    // line adds a bare "</br>" and then closes with "</p>", and the body is never read into the
    // fragment.
    const QString path = write("From: a@example.com\nTo: b@example.com\nSubject: Hi\nDate: x\nMIME-Version: 1.0\n\nBody\n");
    EXPECT_EQ(HeaderValues::htmlFragmentForEmailHeader(path),
              kOpening + "From: a@example.com</br>To: b@example.com</br>Subject: Hi</br>Date: x</br>"
                         "MIME-Version: 1.0</br></br></p>");
}

TEST_F(TinyHeaders, CarriageReturnsStayAndTheLoneOneEndsTheParagraph)
{
    // The split is on '\n' only, so each '\r' stays at the end of its line. The blank line is a
    // lone "\r", and it still ends the paragraph.
    const QString path = write("From: a@example.com\r\nTo: b@example.com\r\nSubject: Hi\r\n\r\nBody\r\n");
    EXPECT_EQ(HeaderValues::htmlFragmentForEmailHeader(path),
              kOpening + "From: a@example.com\r</br>To: b@example.com\r</br>Subject: Hi\r</br>\r</br></p>");
}

TEST_F(TinyHeaders, ShortFirstTwoLinesDoNotEndTheParagraph)
{
    // The mail store's files begin with the message's length.
    const QString path = write("42\nX\nFrom: a@example.com\nok\nTo: b@example.com\n");
    // The first two lines never end the paragraph, even though they are short. "ok", a short line
    // further down, is emitted and then ends it, so the To line is dropped.
    EXPECT_EQ(HeaderValues::htmlFragmentForEmailHeader(path),
              kOpening + "42</br>X</br>From: a@example.com</br>ok</br></p>");
}

TEST_F(TinyHeaders, AtMostSeventySevenLines)
{
    // Ninety numbered lines with no blank line, more than the cap allows.
    QByteArray header;
    for (int i = 0; i < 90; ++i)
        header += "X-Line-" + QByteArray::number(i) + ": value\n";
    const QString fragment = HeaderValues::htmlFragmentForEmailHeader(write(header));
    // Lines numbered from 0, so the 77th and last one emitted is X-Line-76.
    EXPECT_EQ(fragment.count(QStringLiteral("</br>")), 77);
    EXPECT_TRUE(fragment.endsWith(QStringLiteral("X-Line-76: value</br></p>")));
}

TEST_F(TinyHeaders, OnlyTheFirst4096BytesAreRead)
{
    QByteArray header;
    for (int i = 0; i < 60; ++i)
        header += "X-Long-" + QByteArray::number(i).rightJustified(2, '0') + ": " + QByteArray(90, 'v') + "\n";
    ASSERT_GT(header.size(), 4096);
    const QString fragment = HeaderValues::htmlFragmentForEmailHeader(write(header));
    // 4096 bytes hold 40 lines of 102 bytes and the first 16 bytes of the 41st.
    EXPECT_EQ(fragment.count(QStringLiteral("</br>")), 41);
    // The line cut at the byte limit is still emitted with its "</br>", although it has no
    // newline.
    EXPECT_TRUE(fragment.endsWith(QStringLiteral("X-Long-40: ") + QString(5, 'v') + QStringLiteral("</br></p>")));
}

TEST_F(TinyHeaders, MarkupInHeaderLinesIsEscaped)
{
    // Header text passes through the same five-character escaping as convertToXMLEntities, so
    // names with quotes and ampersands cannot inject markup.
    const QString path = write("From: \"O'Brien & Co\" <ob@example.com>\nSubject: <b>bold</b>\n\n");
    EXPECT_EQ(HeaderValues::htmlFragmentForEmailHeader(path),
              kOpening + "From: &quot;O&apos;Brien &amp; Co&quot; &lt;ob@example.com&gt;</br>"
                         "Subject: &lt;b&gt;bold&lt;/b&gt;</br></br></p>");
}

TEST_F(TinyHeaders, UnreadableFileGivesAnEmptyParagraph)
{
    // A file that cannot be opened is not an error: the fragment is only the opening and "</p>".
    EXPECT_EQ(HeaderValues::htmlFragmentForEmailHeader(dir.filePath(QStringLiteral("absent.eml"))),
              kOpening + QStringLiteral("</p>"));
}

TEST_F(TinyHeaders, TheJobTurnsThemOff)
{
    const QString path = write("From: a@example.com\n\n");
    // With the second argument true the marker div is returned whatever the file holds, and with
    // false a real fragment is built.
    EXPECT_EQ(HeaderValues::htmlFragmentForEmailHeader(path, true), kSkipped);
    EXPECT_NE(HeaderValues::htmlFragmentForEmailHeader(path, false), kSkipped);
}

// ---- Resources ----

TEST(Resources, TemplatesCarryTheirPlaceholders)
{
    // Lookups are relative to the resource folder, so it must be set first; here it is the source
    // tree's resources.
    RendererResources::setResourceFolder(rendertest::sourceResourceFolder());
    const QStringList headerFields = {"XXXX_From_XXXX", "XXXX_Date_XXXX", "XXXX_To_XXXX", "XXXX_Cc_XXXX",
                                      "XXXX_Subject_XXXX"};
    for (const QString &name : {QStringLiteral("emailpreamble"), QStringLiteral("emailpreambleBcc"),
                                QStringLiteral("emailtemplatestart")}) {
        const std::optional<QString> text = RendererResources::resourceText(name, QStringLiteral("txt"));
        ASSERT_TRUE(text.has_value()) << name.toStdString();
        for (const QString &field : headerFields)
            EXPECT_TRUE(text->contains(field)) << name.toStdString() << " " << field.toStdString();
        // The Bcc placeholder is present only in the Bcc preamble and in the template start, not
        // in the plain preamble.
        EXPECT_EQ(text->contains(QStringLiteral("XXXX_Bcc_XXXX")), name != QStringLiteral("emailpreamble"));
    }
    EXPECT_TRUE(RendererResources::resourceText("emailtemplatestart", "txt")->contains("XXXX_CSSPath_XXXX"));
    EXPECT_TRUE(RendererResources::resourceText("emailtemplateend", "txt")->contains("XXXX_EmailHeaderTiny_XXXX"));
    EXPECT_TRUE(RendererResources::pathForResource("wqmailstyle", "css").endsWith("/wqmailstyle.css"));
    // An unknown resource gives an empty path rather than a made-up one.
    EXPECT_TRUE(RendererResources::pathForResource("nothing", "css").isEmpty());
    // A name that climbs out of the resource folder with ".." yields no text.
    EXPECT_FALSE(RendererResources::resourceText("../resources/emailpreamble", "txt").has_value());
}

} // namespace
