// The shared web view and the three steps a message's page goes through on the main thread:
// start the page load, notice its end, print the page into the PDF.
#include "WebViewPrinter.h"

#include "MoreUtils.h"
#include "NetworkGuard.h"
#include "RendererResources.h"
#include "ViewToPdf.h"
#include "WebView.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QPageLayout>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <thread>

namespace {

// Registration for the finish notification: one page load at a time, main thread only.
WebViewPrinter *registeredPrinter = nullptr;
QMetaObject::Connection finishRegistration;

void unregister(WebViewPrinter *printer)
{
    if (registeredPrinter == printer) {
        QObject::disconnect(finishRegistration);
        registeredPrinter = nullptr;
    }
}

// Runs fn on the main thread and waits for it.
template <typename Fn>
void performOnMainThreadAndWait(Fn fn)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

// Lets the main event loop run for `ms` milliseconds.
void runMainLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Handles what is pending on the main event loop, for at most `ms` milliseconds.
void turnMainLoop(int ms)
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
}

// The most pages one message may print: a message beyond them (hundreds of thousands of
// paragraphs) is not rendered rather than holding up the job for minutes.
constexpr double kMaxPrintedPages = 1500;
// How long measuring the page may take at most.
constexpr int kMeasureLimitMs = 10000;
// CSS pixels are 1/96 inch, PDF points 1/72 inch.
constexpr double kPixelsPerPoint = 96.0 / 72.0;
// How many times a page that lost remote content to a change of the network is loaded at most.
constexpr int kMostLoads = 3;
// The engine process that renders the pages is made afresh once it holds more than this after a
// message, so that memory a long message took is not kept for the rest of the job.
constexpr qint64 kMostRendererKb = 200 * 1024;

// Whether a frame's document belongs to the message: a file in the folder of the page's own
// document or below it. Anything else (a remote page, a file elsewhere) is never the page.
bool isPartOfTheMessage(const platform::WebFrame &child, const QUrl &pageUrl)
{
    if (!child.url.isLocalFile() || !pageUrl.isLocalFile())
        return false;
    const QString folder = QDir::cleanPath(QFileInfo(pageUrl.toLocalFile()).absolutePath());
    const QString file = QDir::cleanPath(child.url.toLocalFile());
    return !folder.isEmpty() && file.startsWith(folder + QLatin1Char('/'));
}

// Whether a child frame of the page has no document (yet).
bool anyFrameWithoutDocument(const platform::WebPageLayout &page)
{
    return std::any_of(page.children.cbegin(), page.children.cend(),
                       [](const platform::WebFrame &child) { return !child.hasDocument; });
}

int msLeft(const QDeadlineTimer &deadline)
{
    return int(std::max<qint64>(0, deadline.remainingTime()));
}

// About how many pages the document of a frame would print into.
double estimatedPages(const platform::WebFrame &frame, const QPageLayout &layout)
{
    const QRectF paint = layout.paintRect(QPageLayout::Point);
    if (paint.height() <= 0 || paint.width() <= 0 || !frame.hasDocument)
        return 0;
    // Laid out at the page's width, the document gets taller by as much as it gets narrower.
    const double width = std::max(frame.documentWidth, frame.frameWidth);
    const double printedWidth = paint.width() * kPixelsPerPoint;
    const double height = frame.documentHeight * std::max(1.0, width / printedWidth);
    return height / (paint.height() * kPixelsPerPoint);
}

} // namespace

platform::WebView *WebViewPrinter::webViewForRenderingMainView()
{
    if (QCoreApplication::instance() == nullptr || QThread::currentThread() != QCoreApplication::instance()->thread())
        qFatal("you need to do this on main thread only!");
    // Made once and kept for the life of the process; never shown on a screen. Pages may use the
    // renderer's own style sheet beside the executable.
    static platform::WebView *view = [] {
        platform::WebView::allowLocalFolder(RendererResources::resourceFolder());
        return new platform::WebView(960, 500);
    }();
    return view;
}

bool WebViewPrinter::startLoadingURL(const QUrl &url)
{
    platform::WebView *view = webViewForRenderingMainView();
    url_ = url;
    loadingDone.store(false);
    finished_.store(false);
    view->startLoading(url);
    // The request is on its way before the printer listens; the load finishes on the event
    // loop, after this returns. Only the end of this load counts.
    unregister(registeredPrinter);
    registeredPrinter = this;
    finishRegistration = QObject::connect(view, &platform::WebView::loadEnded, view, [this](const QUrl &ended) {
        if (platform::WebView::isSameDocument(ended, url_)) {
            finished_.store(true);
            webViewProgressFinished();
        }
    });
    return true;
}

void WebViewPrinter::webViewProgressFinished()
{
    {
        const std::lock_guard<std::mutex> guard(loadMutex_);
        loadingDone.store(true);
    }
    loadFinished_.notify_all();
}

bool WebViewPrinter::waitUntilLoaded(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(loadMutex_);
    const bool finished = loadFinished_.wait_for(lock, limit, [this] { return loadingDone.load(); });
    // Given up: whatever has loaded is printed.
    loadingDone.store(true);
    return finished;
}

WebViewPrinter::PrintChoice WebViewPrinter::choosePrintedFrame(const platform::WebPageLayout &page)
{
    qint64 maxLength = page.main.dataLength;
    int chosen = -1;
    int biggest = -1;
    for (int i = 0; i < page.children.size(); ++i) {
        const platform::WebFrame &child = page.children.at(i);
        // Only a document of the message itself can take the place of the message.
        if (!isPartOfTheMessage(child, page.main.url))
            continue;
        if (child.hasDocument && child.dataLength > maxLength) {
            maxLength = child.dataLength;
            biggest = i;
        }
        const QString name = child.name.toLower();
        if (name.startsWith(QLatin1String("main")) || name.startsWith(QLatin1String("content")))
            chosen = i;
    }

    PrintChoice choice;
    choice.childFrame = chosen >= 0 ? chosen : biggest;
    const platform::WebFrame &frame = choice.childFrame >= 0 ? page.children.at(choice.childFrame) : page.main;
    const double docWidth = frame.hasDocument ? frame.documentWidth : 0.0;
    const double docHeight = frame.hasDocument ? frame.documentHeight : 0.0;
    choice.paginate = !(docWidth > frame.frameWidth && docHeight / docWidth < 2.2);
    return choice;
}

bool WebViewPrinter::turnWebViewToPDF()
{
    platform::WebView *view = webViewForRenderingMainView();
    // Everything from here to the written PDF shares the print limit.
    const QDeadlineTimer printDeadline(limits.printMs);
    view->setPrintDeadline(printDeadline);

    std::optional<platform::WebPageLayout> page = view->measurePage(std::min(kMeasureLimitMs, msLeft(printDeadline)));
    PrintChoice choice;
    if (page) {
        // Once the load has ended, a child frame without a document never gets one (its load
        // was refused or failed, or it names nothing). After a load that was given up, the
        // frames still arriving get one short wait, all of them together.
        const QDeadlineTimer frameWait(std::min(limits.frameWaitMs, msLeft(printDeadline)));
        while (!finished_.load() && anyFrameWithoutDocument(*page) && !frameWait.hasExpired()) {
            runMainLoopFor(10);
            std::optional<platform::WebPageLayout> again = view->measurePage(msLeft(frameWait));
            if (!again || again->children.size() != page->children.size())
                break;
            page = std::move(again);
        }
        choice = choosePrintedFrame(*page);
        if (choice.childFrame >= 0) {
            // The chosen frame's document becomes the page. A frame whose document never arrived
            // has nothing to print: the page as a whole is printed instead.
            const platform::WebFrame &frame = page->children.at(choice.childFrame);
            if (frame.hasDocument)
                view->loadAndWait(frame.url, std::min(limits.frameLoadMs, msLeft(printDeadline)));
        }
    }

    const platform::WebFrame *printed = nullptr;
    if (page)
        printed = choice.childFrame >= 0 ? &page->children.at(choice.childFrame) : &page->main;
    if (page && (!page->mainParsed || (!url_.isEmpty() && !platform::WebView::isSameDocument(page->main.url, url_)))) {
        // The message's own document was still arriving when the load was given up (printing it
        // would drop the rest of the message without a word), or had not arrived at all (the
        // view still shows what it showed before: another message).
        m_.noteFailure(QStringLiteral("the page did not finish loading"));
    } else if (printed && choice.paginate
               && estimatedPages(*printed, platform::defaultPrintPageLayout()) > kMaxPrintedPages) {
        m_.noteFailure(QStringLiteral("too many pages"));
    } else if (printDeadline.hasExpired()) {
        m_.noteFailure(QStringLiteral("printing ran out of time"));
    } else {
        platform::renderViewToPdf(view, m_.printedPDF(), choice.paginate);
        // A PDF that was not written makes the message fail.
        const QFileInfo written(m_.printedPDF());
        if (!written.isFile() || written.size() == 0)
            m_.noteFailure(view->printTimedOut() ? QStringLiteral("printing ran out of time")
                                                 : QStringLiteral("the PDF could not be written"));
    }
    view->setPrintDeadline(QDeadlineTimer(QDeadlineTimer::Forever));
    unregister(this);
    // A page whose load was given up goes, with whatever the engine is still doing for it; so
    // does one whose engine process has grown large (the engine keeps what a long page took).
    if ((!url_.isEmpty() && !finished_.load()) || view->rendererResidentKb() > kMostRendererKb)
        view->discardPage();
    // The page's connections end with it: a server that never answers holds none of them on.
    platform::WebView::endNetworkConnections();
    for (int turn = 0; turn < 100; ++turn)
        turnMainLoop(1);
    return true;
}

void WebViewPrinter::printPage(const QUrl &url)
{
    // A change of this machine's network makes the engine drop the connections it is still
    // making, for good: a page that lost remote content that way is loaded again, within the
    // same load limit.
    const QDeadlineTimer loadDeadline(limits.loadMs);
    QStringList lost;
    for (int load = 1;; ++load) {
        const platform::NetworkGuard::Mark before = platform::NetworkGuard::mark();
        performOnMainThreadAndWait([this, &url] { startLoadingURL(url); });
        // Woken by the finish notification, or given up after the limit (whatever has loaded is
        // printed then).
        const bool finished = waitUntilLoaded(std::chrono::milliseconds(msLeft(loadDeadline)));
        lost = platform::NetworkGuard::lostToNetworkChanges(before);
        if (lost.isEmpty() || !finished || load == kMostLoads || loadDeadline.hasExpired())
            break;
    }
    // The page settles for 0.1 s (late layout, fonts) while the main loop keeps turning.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    performOnMainThreadAndWait([this] { turnWebViewToPDF(); });
    if (!lost.isEmpty() && !m_.failed) {
        lost.removeAll(QString()); // connections let go of before they named where they led
        const QString from = lost.isEmpty() ? QString() : QStringLiteral(" (what came from %1)").arg(lost.join(QStringLiteral(", ")));
        m_.writeToErrorFile(QStringLiteral("Could not show all the remote content of %1 in %2: this machine's network changed "
                                           "while it loaded%3")
                                .arg(m_.itemPath, m_.destinationPDF, from));
    }
}
