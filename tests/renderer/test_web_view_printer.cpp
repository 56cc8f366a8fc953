// The shared web view's steps: which frame is printed and on which route, a print that fails,
// and pages whose resources ask for authentication.

#include "FileListWriter.h"
#include "PdfInspect.h"
#include "FileList.h"
#include "WebViewPrinter.h"
#include "RelayClient.h"
#include "RenderToPDF.h"
#include "RendererTestSupport.h"
#include "TestHttpServer.h"
#include "WebView.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

using platform::WebFrame;
using platform::WebPageLayout;
using rendertest::readFile;
using rendertest::writeFile;
using testsupport::inspectPdf;

namespace {

WebFrame frame(const QString &name, qint64 length, double width = 600, double height = 800,
               double frameWidth = 600, bool hasDocument = true)
{
    WebFrame f;
    f.name = name;
    f.dataLength = length;
    f.documentWidth = width;
    f.documentHeight = height;
    f.frameWidth = frameWidth;
    f.hasDocument = hasDocument;
    // A document of the message: a file in the folder of the page's own document.
    f.url = QUrl::fromLocalFile(QStringLiteral("/cache/work/") + (name.isEmpty() ? QStringLiteral("thisEmail") : name)
                                + QStringLiteral(".html"));
    return f;
}

WebFrame at(WebFrame f, const char *url)
{
    f.url = QUrl(QString::fromLatin1(url));
    return f;
}

TEST(PrintedFrame, ChoiceOfFrameAndRoute)
{
    struct Case
    {
        const char *what;
        WebFrame main;
        QList<WebFrame> children;
        int expectedFrame;
        bool expectedPaginate;
    };
    const WebFrame page = frame("", 100, 960, 3000, 960);
    const Case cases[] = {
        {"no frames: the main frame", page, {}, -1, true},
        {"MainContent smaller than the first", page, {frame("nav", 5000), frame("MainContent", 200)}, 1, true},
        {"main and content: the later", page, {frame("mainpart", 200), frame("CONTENTS", 300)}, 1, true},
        {"content then main: the later", page, {frame("content", 200), frame("Main", 300)}, 1, true},
        {"the one with most data", page, {frame("a", 300), frame("b", 900), frame("c", 500)}, 1, true},
        {"equal lengths: the earlier", page, {frame("a", 900), frame("b", 900)}, 0, true},
        {"no child longer than the main frame", frame("", 1000, 960, 3000, 960), {frame("a", 1000)}, -1, true},
        {"a name counts without a document", page, {frame("big", 9000), frame("main", 0, 0, 0, 300, false)}, 1, true},
        {"no document does not compete on size", page, {frame("x", 9000, 0, 0, 300, false)}, -1, true},
        {"exactly as wide as the frame", frame("", 1, 960, 1000, 960), {}, -1, true},
        {"wider, twice as tall as wide", frame("", 1, 1200, 2400, 960), {}, -1, false},
        {"wider, 2.2 times as tall", frame("", 1, 1200, 2640, 960), {}, -1, true},
        {"wider child, short", page, {frame("main", 10, 800, 600, 700)}, 0, false},
        {"a remote frame named main is not the page", page,
         {frame("other", 200), at(frame("main", 90000), "http://example.net/")}, 0, true},
        {"a remote frame with the most data is not the page", page, {at(frame("x", 90000), "https://example.net/a")}, -1, true},
        {"a file outside the message named main is not the page", page,
         {at(frame("main", 300), "file:///home/user/notes.html")}, -1, true},
        {"a file beside the message's folder is not inside it", page,
         {at(frame("content", 300), "file:///cache/work2/x.html")}, -1, true},
        {"a file in a sub-folder of the message is", page,
         {at(frame("content", 300), "file:///cache/work/parts/x.html")}, 0, true},
    };
    for (const Case &c : cases) {
        WebPageLayout layout;
        layout.main = c.main;
        layout.children = c.children;
        const WebViewPrinter::PrintChoice choice = WebViewPrinter::choosePrintedFrame(layout);
        EXPECT_EQ(choice.childFrame, c.expectedFrame) << c.what;
        EXPECT_EQ(choice.paginate, c.expectedPaginate) << c.what;
    }
}

// Has the operation load the page and print it, as the pipeline does from its worker.
class WebViewRendering : public ::testing::Test
{
protected:
    void SetUp() override
    {
        list = dir.filePath("list.txt");
        FileList::setFileListHandle(platform::fileHandleForLoggingAtPath(list, 0));
    }
    void TearDown() override { FileList::setFileListHandle(nullptr); }

    QString page(const QString &name, const QByteArray &html)
    {
        writeFile(dir.filePath(name), html);
        return dir.filePath(name);
    }

    bool render(RenderToPDF &op, const QString &htmlPath, const QString &pdf)
    {
        op.destinationPDF = pdf;
        return rendertest::printPage(op, QUrl::fromLocalFile(htmlPath));
    }

    // Loads url for the message into pdf, gives the load up once `until` holds (the sign that
    // the load has got as far as the test needs) as the pipeline does after its limit (the page
    // must still be loading then), and prints what there is, within printMs when given.
    void printGivenUp(RenderToPDF &op, const QUrl &url, const QString &pdf, const std::function<bool()> &until,
                      int printMs = 0)
    {
        op.destinationPDF = pdf;
        WebViewPrinter printer(op);
        if (printMs > 0)
            printer.limits.printMs = printMs;
        printer.startLoadingURL(url);
        QElapsedTimer t;
        t.start();
        bool reached = until();
        while (!reached && t.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            reached = until();
        }
        EXPECT_TRUE(reached) << "the load did not get as far as the test needs";
        EXPECT_FALSE(printer.loadingDone.load()) << "the page must still be loading";
        printer.loadingDone.store(true);
        printer.turnWebViewToPDF();
    }

    // Whether the shared view shows the document at url, arrived whole (what it names, pictures
    // and frames, may still be arriving) or, when not `whole`, arriving still.
    static bool shows(const QUrl &url, bool whole = true)
    {
        const std::optional<WebPageLayout> page = WebViewPrinter::webViewForRenderingMainView()->measurePage();
        return page && page->mainParsed == whole && platform::WebView::isSameDocument(page->main.url, url);
    }

    QTemporaryDir dir;
    QString list;
};

TEST_F(WebViewRendering, FramesetPrintsTheFrameNamedMainContent)
{
    page("nav.html", "<html><body><p>Navigation column " + QByteArray(3000, ' ') + "x</p></body></html>");
    page("content.html", "<html><body><p>The message body itself</p></body></html>");
    const QString top = page("top.html", "<html><frameset cols=\"40%,60%\"><frame name=\"nav\" src=\"nav.html\">"
                                         "<frame name=\"MainContent\" src=\"content.html\"></frameset></html>");
    RenderToPDF op;
    const QString pdf = dir.filePath("frames.pdf");
    ASSERT_TRUE(render(op, top, pdf));
    const auto facts = inspectPdf(pdf);
    ASSERT_TRUE(facts.ok);
    EXPECT_TRUE(facts.text.contains("The message body itself")) << facts.text.toStdString();
    EXPECT_FALSE(facts.text.contains("Navigation column"));
}

TEST_F(WebViewRendering, AFrameNamedMainOutsideThePageFolderIsNotPrinted)
{
    // The message names a private file of the user as its main frame: the engine keeps it out
    // of the page, and the printed page must not bring it in either.
    QTemporaryDir other;
    writeFile(other.filePath("notes.html"), "<html><body><p>Private notes of the user</p></body></html>");
    const QString top = page("frame-outside.html",
                             "<html><body><p>The message around the frame</p><iframe name=\"main\" src=\""
                                 + QUrl::fromLocalFile(other.filePath("notes.html")).toEncoded()
                                 + "\"></iframe></body></html>");
    RenderToPDF op;
    const QString pdf = dir.filePath("frame-outside.pdf");
    ASSERT_TRUE(render(op, top, pdf));
    const auto facts = inspectPdf(pdf);
    ASSERT_TRUE(facts.ok);
    EXPECT_FALSE(facts.text.contains("Private notes")) << facts.text.toStdString();
    EXPECT_TRUE(facts.text.contains("The message around the frame")) << facts.text.toStdString();
}

TEST_F(WebViewRendering, WideShortDocumentBecomesOnePageOfItsOwnSize)
{
    const QString html = page("wide.html", "<html><body style=\"margin:0\"><div style=\"width:1600px;height:1200px\">"
                                           "Wide table of figures</div></body></html>");
    RenderToPDF op;
    const QString pdf = dir.filePath("wide.pdf");
    ASSERT_TRUE(render(op, html, pdf));
    const auto facts = inspectPdf(pdf);
    ASSERT_EQ(facts.pageSizes.size(), 1);
    EXPECT_NEAR(facts.pageSizes[0].width(), 1600 * 0.75, 1);
    EXPECT_NEAR(facts.pageSizes[0].height(), 1200 * 0.75 + 1, 1);
    EXPECT_TRUE(facts.text.contains("Wide table of figures"));
}

TEST_F(WebViewRendering, OrdinaryMessageIsPaginated)
{
    const QString html = page("long.html", "<html><body><p>First paragraph</p><div style=\"height:3000px\"></div>"
                                           "<p>Last paragraph</p></body></html>");
    RenderToPDF op;
    const QString pdf = dir.filePath("long.pdf");
    ASSERT_TRUE(render(op, html, pdf));
    const auto facts = inspectPdf(pdf);
    EXPECT_GT(facts.pageSizes.size(), 1);
    EXPECT_TRUE(facts.text.contains("Last paragraph"));
}

TEST_F(WebViewRendering, FailedPrintGetsNoFileListLineAndFailsTheMessage)
{
    const QString html = page("short.html", "<html><body><p>Hello</p></body></html>");
    RenderToPDF op;
    const QString pdf = dir.filePath("no/such/folder/x.pdf");
    const int failedBefore = RenderToPDF::failedCount();
    render(op, html, pdf);
    EXPECT_FALSE(QFileInfo::exists(pdf));
    EXPECT_FALSE(readFile(list).contains(pdf.toUtf8()));
    EXPECT_TRUE(op.failed);
    EXPECT_EQ(op.failureReason, "the PDF could not be written");
    EXPECT_EQ(RenderToPDF::failedCount(), failedBefore + 1);
}

TEST_F(WebViewRendering, APrintThatTakesTooLongLeavesNothingAndTheNextMessagePrints)
{
    QByteArray many;
    for (int i = 0; i < 3000; ++i)
        many += "<p>paragraph " + QByteArray::number(i) + "</p>";
    const QString html = page("many.html", "<html><body>" + many + "</body></html>");
    platform::WebView *view = WebViewPrinter::webViewForRenderingMainView();
    view->setPrintTimeout(1);
    RenderToPDF op;
    const QString pdf = dir.filePath("many.pdf");
    render(op, html, pdf);
    view->setPrintTimeout(45000);
    EXPECT_TRUE(op.failed);
    EXPECT_EQ(op.failureReason, "printing ran out of time");
    EXPECT_FALSE(readFile(list).contains(pdf.toUtf8()));

    const QString next = page("next.html", "<html><body><p>The next message</p></body></html>");
    RenderToPDF two;
    const QString nextPdf = dir.filePath("next.pdf");
    ASSERT_TRUE(render(two, next, nextPdf));
    EXPECT_FALSE(two.failed);
    EXPECT_TRUE(inspectPdf(nextPdf).text.contains("The next message"));
    // Whatever the engine was doing for the first message has stopped: no file of it appears.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(QDir(dir.path()).entryList({"many.pdf*"}, QDir::Files), QStringList());
}

// A server on the loopback address that answers every request with one fixed reply after a
// delay, or never when the delay is negative (holdOpen: the connection stays open after the
// reply, a document that never ends).
class LoopbackServer : public testsupport::TestHttpServer
{
public:
    LoopbackServer(const char *reply, int delayMs, bool holdOpen = false) : TestHttpServer(options(reply, delayMs, holdOpen)) {}

private:
    static Options options(const char *reply, int delayMs, bool holdOpen)
    {
        Options o = Options::on("127.0.0.1");
        o.reply = reply;
        o.delayMs = delayMs;
        o.holdOpen = holdOpen;
        return o;
    }
};

const char kAskForPassword[] = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"mail\"\r\n"
                               "Content-Length: 0\r\nConnection: close\r\n\r\n";
const char *const kNotFound = testsupport::kHttpNotFound;

// Lets the pages of one test load from this machine (the test's own servers).
class LocalNetworkAllowed
{
public:
    LocalNetworkAllowed() { platform::WebView::setLocalNetworkAllowed(true); }
    ~LocalNetworkAllowed() { platform::WebView::setLocalNetworkAllowed(false); }
};

TEST_F(WebViewRendering, AuthenticationChallengeIsCancelledAndThePageFinishes)
{
    LocalNetworkAllowed allowed;
    LoopbackServer server(kAskForPassword, 0);
    const QByteArray img = "<img src=\"" + server.url("secret.png") + "\">";
    const QString html = page("auth.html", "<html><body><p>Picture below</p>" + img + "</body></html>");
    RenderToPDF op;
    const QString pdf = dir.filePath("auth.pdf");
    ASSERT_TRUE(render(op, html, pdf));
    EXPECT_GE(server.requests(), 1);
    const auto facts = inspectPdf(pdf);
    EXPECT_TRUE(facts.text.contains("Picture below"));
}

TEST_F(WebViewRendering, APageThatNeverFinishesIsPrintedAndTheNextMessageGoesOn)
{
    // The first page never finishes: its picture is never answered. The operation gives it up
    // (as the pipeline does after its time limit) and prints it.
    LocalNetworkAllowed allowed;
    LoopbackServer never(kNotFound, -1);
    const QString first = page("first.html", "<html><body><p>First message</p><img src=\""
                                                 + never.url("never.png") + "\"></body></html>");
    RenderToPDF one;
    const QUrl firstUrl = QUrl::fromLocalFile(first);
    printGivenUp(one, firstUrl, dir.filePath("first.pdf"), [&] { return never.requests() >= 1 && shows(firstUrl); });
    EXPECT_FALSE(one.failed) << one.failureReason.toStdString();
    EXPECT_TRUE(inspectPdf(one.destinationPDF).text.contains("First message"));

    // The next message's load ends only when its own page has finished: not before its
    // picture has been answered.
    LoopbackServer slow(kNotFound, 1000);
    const QString second = page("second.html", "<html><body><p>Second message</p><img src=\""
                                                   + slow.url("slow.png") + "\"></body></html>");
    RenderToPDF two;
    ASSERT_TRUE(render(two, second, dir.filePath("second.pdf")));
    EXPECT_GE(slow.answered(), 1) << "the load was taken as done before the page had finished";
    const auto facts = inspectPdf(two.destinationPDF);
    EXPECT_TRUE(facts.text.contains("Second message")) << facts.text.toStdString();
    EXPECT_FALSE(facts.text.contains("First message"));
}

TEST_F(WebViewRendering, AGivenUpLoadLeaksNeitherFromTheMessageBeforeNorIntoTheNext)
{
    // The middle message's document never arrives (as when the engine is still busy with the
    // message before): when its load is given up the view still shows the message before,
    // which must not become its PDF. The next message then loads and prints on its own.
    LocalNetworkAllowed allowed;
    const QString earlier = page("earlier.html", "<html><body><p>The earlier message</p></body></html>");
    RenderToPDF zero;
    ASSERT_TRUE(render(zero, earlier, dir.filePath("earlier.pdf")));

    LoopbackServer never(kNotFound, -1);
    RenderToPDF one;
    printGivenUp(one, QUrl(QString::fromLatin1(never.url("page.html"))), dir.filePath("never.pdf"),
                 [&] { return never.requests() >= 1; });
    EXPECT_TRUE(one.failed);
    EXPECT_FALSE(QFileInfo::exists(one.destinationPDF)) << inspectPdf(one.destinationPDF).text.toStdString();

    // Its own load ends only when its own picture has been answered.
    LoopbackServer slow(kNotFound, 1000);
    const QString light = page("light.html", "<html><body><p>The light message</p><img src=\"" + slow.url("slow.png")
                                                 + "\"></body></html>");
    RenderToPDF two;
    const QString pdf = dir.filePath("light.pdf");
    ASSERT_TRUE(render(two, light, pdf));
    EXPECT_GE(slow.answered(), 1);
    EXPECT_FALSE(two.failed);
    EXPECT_TRUE(inspectPdf(pdf).text.contains("The light message")) << inspectPdf(pdf).text.toStdString();
}

TEST_F(WebViewRendering, NothingOfAMessageReachesThisMachine)
{
    // Style sheet, picture, frame (named main, so it would be the page), prefetch, background,
    // font and link preloads: none may reach a service on this machine, and the message itself
    // is printed.
    LoopbackServer server(kNotFound, 0);
    const QByteArray html = "<html><head><link rel=\"stylesheet\" href=\"" + server.url("s.css")
        + "\"><link rel=\"prefetch\" href=\"" + server.url("p") + "\"><link rel=\"preload\" as=\"image\" href=\""
        + server.url("pre.png") + "\"><style>@import url(" + server.url("i.css") + "); body{background:url("
        + server.url("bg.png") + ")} @font-face{font-family:x;src:url(" + server.url("f.woff")
        + ")} p{font-family:x}</style></head><body><p>The message itself</p><img src=\"" + server.url("a.png")
        + "\"><img src=\"http://localhost:" + server.url("").mid(17) + "b.png\"><iframe name=\"main\" src=\""
        + server.url("frame.html") + "\"></iframe><video poster=\"" + server.url("v.png") + "\"></video></body></html>";
    const QString top = page("local.html", html);
    RenderToPDF op;
    const QString pdf = dir.filePath("local.pdf");
    ASSERT_TRUE(render(op, top, pdf));
    EXPECT_EQ(server.requests(), 0);
    EXPECT_TRUE(inspectPdf(pdf).text.contains("The message itself"));
}

TEST_F(WebViewRendering, FramesStillArrivingWhenTheLoadIsGivenUpShareOneShortWait)
{
    // Forty frames on a server that never answers: the load is given up while all of them are
    // still arriving. They get one short wait together, not one each: the page is printed
    // within a print limit of 8 s, which forty waits of a second would use up.
    LocalNetworkAllowed allowed;
    LoopbackServer never(kNotFound, -1);
    QByteArray frames;
    for (int i = 0; i < 40; ++i)
        frames += "<iframe src=\"" + never.url("f" + QByteArray::number(i) + ".html") + "\"></iframe>";
    const QString html = page("frames.html", "<html><body><p>Words around the frames</p>" + frames + "</body></html>");
    RenderToPDF op;
    const QUrl url = QUrl::fromLocalFile(html);
    printGivenUp(op, url, dir.filePath("frames.pdf"), [&] { return never.requests() >= 1 && shows(url); }, 8000);
    EXPECT_FALSE(op.failed) << op.failureReason.toStdString();
    EXPECT_TRUE(inspectPdf(op.destinationPDF).text.contains("Words around the frames"));
}

TEST_F(WebViewRendering, ADocumentStillArrivingWhenGivenUpFailsInsteadOfPrintingHalf)
{
    LocalNetworkAllowed allowed;
    LoopbackServer endless("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body><p>The first half", 0, true);
    RenderToPDF op;
    const QUrl url(QString::fromLatin1(endless.url("page.html")));
    printGivenUp(op, url, dir.filePath("half.pdf"), [&] { return shows(url, false); });
    EXPECT_TRUE(op.failed);
    EXPECT_FALSE(QFileInfo::exists(op.destinationPDF));
}

TEST_F(WebViewRendering, AMessageAfterHostileOnesLoadsItsRemoteContentAsItDoesAlone)
{
    // Nine messages of 120 pictures each on servers that accept connections and never answer,
    // each given up once the engine has as many connections open to them as it opens at once;
    // then a message whose one picture must still be asked for.
    LocalNetworkAllowed allowed;
    constexpr int kConnectionsAtOnce = 32; // the engine's most through one proxy
    std::vector<std::unique_ptr<LoopbackServer>> never;
    for (int k = 0; k < 8; ++k)
        never.push_back(std::make_unique<LoopbackServer>(kNotFound, -1));
    // The requests for the pictures of message i.
    const auto asked = [&never](int i) {
        const QString prefix = QStringLiteral("/m%1p").arg(i);
        int requests = 0;
        for (const auto &server : never)
            for (const QString &path : server->paths())
                requests += path.startsWith(prefix) ? 1 : 0;
        return requests;
    };
    for (int i = 0; i < 9; ++i) {
        QByteArray pictures;
        for (int j = 0; j < 120; ++j) {
            const QByteArray name = "m" + QByteArray::number(i) + "p" + QByteArray::number(j) + ".png";
            pictures += "<img src=\"" + never[size_t(j % 8)]->url(name.constData()) + "\">";
        }
        const QString html = page(QStringLiteral("hostile%1.html").arg(i), "<html><body><p>Hostile</p>" + pictures + "</body></html>");
        RenderToPDF op;
        printGivenUp(op, QUrl::fromLocalFile(html), dir.filePath(QStringLiteral("hostile%1.pdf").arg(i)),
                     [&] { return asked(i) >= kConnectionsAtOnce; });
        EXPECT_GE(asked(i), kConnectionsAtOnce) << "message " << i;
        // The page given up goes, as it does once the renderer's event loop has its turn.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    LoopbackServer answering(kNotFound, 0);
    const QString last = page("last.html", "<html><body><p>The last message</p><img src=\"" + answering.url("picture.png")
                                               + "\"></body></html>");
    RenderToPDF op;
    ASSERT_TRUE(render(op, last, dir.filePath("last.pdf")));
    EXPECT_EQ(answering.paths(), QStringList{QStringLiteral("/picture.png")});
}

TEST_F(WebViewRendering, ThePrintOfAPageEndsTheConnectionsOpenOnTheNetwork)
{
    // A connection through the relay to a server that never answers, as a page's picture has:
    // the print of the page ends it.
    LocalNetworkAllowed allowed;
    LoopbackServer never(kNotFound, -1);
    const int fd = testsupport::connectToRelay();
    ASSERT_TRUE(fd >= 0 && testsupport::relayTo(fd, never.port()));

    const QString html = page("plain.html", "<html><body><p>A plain message</p></body></html>");
    RenderToPDF op;
    ASSERT_TRUE(render(op, html, dir.filePath("plain.pdf")));
    char byte = 0;
    EXPECT_EQ(testsupport::receive(fd, &byte, 1, 30000), 0) << "the connection was not ended";
    ::close(fd);
}

TEST(SharedWebView, IsMadeOnceAt960By500)
{
    platform::WebView *view = WebViewPrinter::webViewForRenderingMainView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view, WebViewPrinter::webViewForRenderingMainView());
    EXPECT_EQ(view->width(), 960);
    EXPECT_EQ(view->height(), 500);
}

TEST(SharedWebViewDeathTest, RefusesAnyThreadButTheMainThread)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(std::thread([] { WebViewPrinter::webViewForRenderingMainView(); }).join(),
                 "you need to do this on main thread only!");
}

} // namespace
