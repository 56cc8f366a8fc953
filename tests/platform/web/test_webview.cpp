// The off-screen web view: loading, measuring, printing to PDF, and what a message's HTML may
// not do (run scripts, navigate away, read local files outside its folder).

#include "PdfInspect.h"
#include "PrintableView.h"
#include "NetworkGuard.h"
#include "WebView.h"

#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QTemporaryDir>
#include <QUrl>

#include <cmath>
#include <gtest/gtest.h>
#include <sys/stat.h>

using platform::WebView;
using testsupport::inspectPdf;
using testsupport::writeTextFile;

namespace {

// The inline script would replace the first paragraph's text, so finding the original text in a
// PDF shows that scripts did not run. The byte size of this array is also what measurePage must
// report as the main frame's dataLength.
const QByteArray kShortPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><style>body{margin:0;font-family:sans-serif}</style></head>
<body><p id="t">Original greeting from Quillmoor</p>
<p>漢字とかなの行 中文测试</p>
<div style="height:300px;background:#eef"></div>
<script>document.getElementById('t').textContent = 'Script was here';</script>
</body></html>)HTML";

// Text sits above and below a spacer of the given pixel height, so both lines appear in a PDF only
// if the whole height was printed.
QByteArray tallPage(int height)
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>body{margin:0}</style></head><body>"
           "<p>Top line of a tall page</p><div style=\"height:"
        + QByteArray::number(height) + "px\"></div><p>Bottom line of a tall page</p></body></html>";
}

class WebViewTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString path(const QString &name) const { return dir.filePath(name); }

    // Writes the HTML into this test's own temporary folder and returns its file URL, so relative
    // links in the page resolve inside that folder.
    QUrl page(const QString &name, const QByteArray &html) const
    {
        writeTextFile(path(name), html);
        return QUrl::fromLocalFile(path(name));
    }

    // One view for the whole suite, as the renderer keeps one for all its messages.
    static void SetUpTestSuite() { shared = new WebView(960, 500); }
    static void TearDownTestSuite()
    {
        delete shared;
        shared = nullptr;
    }
    static WebView &view() { return *shared; }
    static inline WebView *shared = nullptr;

    // Constructed anew for each test, so each test writes its pages into a fresh folder.
    QTemporaryDir dir;
};

TEST(WebViewAddresses, LocalNetworkHostsAreRecognised)
{
    const struct
    {
        const char *host;
        bool local;
    } cases[] = {
        {"127.0.0.1", true},      {"127.8.9.10", true},     {"0.0.0.0", true},
        {"10.1.2.3", true},       {"172.16.0.1", true},     {"172.31.255.255", true},
        {"172.32.0.1", false},    {"192.168.1.1", true},    {"169.254.169.254", true},
        {"100.64.0.1", true},     {"224.0.0.1", true},      {"255.255.255.255", true},
        {"198.18.0.1", true},     {"::1", true},            {"::", true},
        {"fe80::1", true},        {"fd00::1", true},        {"ff02::1", true},
        {"::ffff:127.0.0.1", true}, {"::ffff:8.8.8.8", false}, {"64:ff9b::a00:1", true},
        {"localhost", true},      {"LOCALHOST", true},      {"printer.localhost", true},
        {"8.8.8.8", false},       {"93.184.216.34", false}, {"2606:4700::1111", false},
        {"192.0.3.1", false},     {"", true},
        // A name that does not resolve reaches nothing.
        {"no-such-host.invalid", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(platform::WebView::isLocalNetworkHost(QString::fromLatin1(c.host)), c.local) << c.host;
    // Every address of this machine's own interfaces leads here, whatever its range.
    for (const QHostAddress &own : QNetworkInterface::allAddresses()) {
        EXPECT_TRUE(platform::WebView::isLocalNetworkHost(own.toString())) << own.toString().toStdString();
        EXPECT_TRUE(platform::NetworkGuard::isLocalNetworkAddress(own)) << own.toString().toStdString();
    }
}

TEST_F(WebViewTest, SinglePageIsAsTallAsTheDocumentAndKeepsTheText)
{
    ASSERT_TRUE(view().loadAndWait(page("short.html", kShortPage), 30000));
    const auto measured = view().measurePage();
    ASSERT_TRUE(measured);
    // The main frame takes the view's full 960 pixel width.
    EXPECT_EQ(measured->main.frameWidth, 960);
    EXPECT_EQ(measured->main.documentWidth, 960);
    EXPECT_GT(measured->main.documentHeight, 300);
    EXPECT_EQ(measured->main.dataLength, kShortPage.size());

    const QString pdf = path("short.pdf");
    ASSERT_TRUE(view().printSinglePage(pdf));
    const auto facts = inspectPdf(pdf);
    ASSERT_TRUE(facts.ok);
    ASSERT_EQ(facts.pageSizes.size(), 1);
    // Points are pixels times 0.75 (72 per inch against 96), so the 960 pixel width gives a 720
    // point page.
    EXPECT_NEAR(facts.pageSizes[0].width(), 720, 0.5);
    // The page height is the document height in points, rounded up, plus one: a 401 pixel document
    // gives 300.75, rounded to 301, plus one, 302 points.
    EXPECT_NEAR(facts.pageSizes[0].height(), std::ceil(measured->main.documentHeight * 0.75) + 1, 0.5);
    EXPECT_TRUE(facts.text.contains("Original greeting from Quillmoor")) << facts.text.toStdString();
    EXPECT_TRUE(facts.text.contains(QString::fromUtf8("漢字とかなの行"))) << facts.text.toStdString();
    EXPECT_TRUE(facts.text.contains(QString::fromUtf8("中文测试")));
    // The page's own script never ran.
    EXPECT_FALSE(facts.text.contains("Script was here"));
}

TEST_F(WebViewTest, TallDocumentStaysOnePage)
{
    ASSERT_TRUE(view().loadAndWait(page("tall.html", tallPage(6000)), 30000));
    const QString pdf = path("tall.pdf");
    ASSERT_TRUE(view().printSinglePage(pdf));
    const auto facts = inspectPdf(pdf);
    ASSERT_EQ(facts.pageSizes.size(), 1);
    // 6000 pixels are 4500 points, so a page taller than that holds the whole spacer on one page.
    EXPECT_GT(facts.pageSizes[0].height(), 6000 * 0.75);
    EXPECT_TRUE(facts.text.contains("Top line of a tall page"));
    EXPECT_TRUE(facts.text.contains("Bottom line of a tall page"));
}

TEST_F(WebViewTest, PaginatedUsesThePaperOfThePageLayout)
{
    ASSERT_TRUE(view().loadAndWait(page("tall.html", tallPage(4000)), 30000));
    // The margins are in points, QPageLayout's default unit. The checked page size is the whole A4
    // sheet, 595 by 842 points, whatever the margins.
    const QPageLayout a4(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 20, 20, 20));
    const QString pdf = path("paged.pdf");
    ASSERT_TRUE(view().printPaginated(pdf, a4));
    const auto facts = inspectPdf(pdf);
    ASSERT_GT(facts.pageSizes.size(), 2);
    for (const QSizeF &s : facts.pageSizes) {
        EXPECT_NEAR(s.width(), 595, 1);
        EXPECT_NEAR(s.height(), 842, 1);
    }
    EXPECT_TRUE(facts.text.contains("Bottom line of a tall page"));
}

TEST_F(WebViewTest, PdfGetsTheOrdinaryFileMode)
{
    ASSERT_TRUE(view().loadAndWait(page("short.html", kShortPage), 30000));
    const QString pdf = path("mode.pdf");
    ASSERT_TRUE(view().printSinglePage(pdf));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(pdf).constData(), &st), 0);
    // umask can only be read by setting it, so it is set and at once restored. With a mask of 022
    // the expected mode is 0644, with 077 it is 0600.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~unsigned(mask));
}

TEST_F(WebViewTest, RefreshHeaderDoesNotReplaceThePage)
{
    page("elsewhere.html", "<html><body><p>Somewhere else entirely</p></body></html>");
    const QByteArray html = "<html><head><meta http-equiv=\"refresh\" content=\"0;url=elsewhere.html\"></head>"
                            "<body><p>The message itself</p></body></html>";
    ASSERT_TRUE(view().loadAndWait(page("refresh.html", html), 30000));
    // Give a refresh the time it would need.
    QEventLoop loop;
    QTimer::singleShot(500, &loop, &QEventLoop::quit);
    loop.exec();
    const QString pdf = path("refresh.pdf");
    ASSERT_TRUE(view().printSinglePage(pdf));
    const auto facts = inspectPdf(pdf);
    EXPECT_TRUE(facts.text.contains("The message itself"));
    EXPECT_FALSE(facts.text.contains("Somewhere else"));
}

TEST_F(WebViewTest, LocalFilesOutsideThePageFolderStayOut)
{
    QTemporaryDir other;
    writeTextFile(other.filePath("secret.html"), "<html><body><p>Private notes of the user</p></body></html>");
    writeTextFile(path("inside.html"), "<html><body><p>Part of the message</p></body></html>");
    // Frame a loads a file from the page's own folder through a relative link. Frame b points by
    // absolute file URL into a different temporary folder and must show nothing.
    const QByteArray html = "<html><body><p>Outer page</p>"
                            "<iframe name=\"a\" src=\"inside.html\"></iframe>"
                            "<iframe name=\"b\" src=\""
        + QUrl::fromLocalFile(other.filePath("secret.html")).toEncoded() + "\"></iframe></body></html>";
    ASSERT_TRUE(view().loadAndWait(page("outer.html", html), 30000));
    const QString pdf = path("outer.pdf");
    ASSERT_TRUE(view().printSinglePage(pdf));
    const auto facts = inspectPdf(pdf);
    EXPECT_TRUE(facts.text.contains("Part of the message")) << facts.text.toStdString();
    EXPECT_FALSE(facts.text.contains("Private notes"));
}

TEST_F(WebViewTest, StyleSheetsOfAnAllowedFolderApply)
{
    QTemporaryDir allowed;
    QTemporaryDir other;
    writeTextFile(allowed.filePath("ours.css"), ".ours{display:none}");
    writeTextFile(other.filePath("theirs.css"), ".theirs{display:none}");
    // allowLocalFolder opens this folder to the page besides its own. The hidden paragraph shows
    // that our sheet applied, and the shown one shows that the other folder's sheet did not.
    WebView::allowLocalFolder(allowed.path());
    const QByteArray html = "<html><head><link rel=\"stylesheet\" href=\"" + allowed.filePath("ours.css").toUtf8()
        + "\"><link rel=\"stylesheet\" href=\"" + other.filePath("theirs.css").toUtf8()
        + "\"></head><body><p class=\"ours\">Hidden by our sheet</p><p class=\"theirs\">Shown anyway</p></body></html>";
    ASSERT_TRUE(view().loadAndWait(page("styled.html", html), 30000));
    const QString pdf = path("styled.pdf");
    ASSERT_TRUE(view().printSinglePage(pdf));
    const auto facts = inspectPdf(pdf);
    EXPECT_FALSE(facts.text.contains("Hidden by our sheet"));
    EXPECT_TRUE(facts.text.contains("Shown anyway"));
}

TEST_F(WebViewTest, MeasuresChildFramesInDocumentOrder)
{
    // 2000 n characters make the nav file far bigger than the content file, and its dataLength
    // must equal that file's size on disk.
    writeTextFile(path("nav.html"), "<html><body><p>" + QByteArray(2000, 'n') + "</p></body></html>");
    writeTextFile(path("content.html"), "<html><body><p>short</p></body></html>");
    const QByteArray html = "<html><frameset cols=\"30%,70%\">"
                            "<frame name=\"nav\" src=\"nav.html\"><frame name=\"MainContent\" src=\"content.html\">"
                            "</frameset></html>";
    ASSERT_TRUE(view().loadAndWait(page("frames.html", html), 30000));
    const auto measured = view().measurePage();
    ASSERT_TRUE(measured);
    ASSERT_EQ(measured->children.size(), 2);
    EXPECT_EQ(measured->children[0].name, "nav");
    EXPECT_EQ(measured->children[1].name, "MainContent");
    EXPECT_TRUE(measured->children[0].hasDocument);
    EXPECT_EQ(measured->children[0].dataLength, QFileInfo(path("nav.html")).size());
    EXPECT_EQ(measured->children[1].url, QUrl::fromLocalFile(path("content.html")));
    // 70 percent of the 960 pixel view is 672 pixels; the bounds leave room around that figure.
    EXPECT_GT(measured->children[1].frameWidth, 500);
    EXPECT_LT(measured->children[1].frameWidth, 700);
}

} // namespace
