// The shared web view and the three steps a rendering operation has performed on the main
// thread: start the page load, notice its end, print the page into the PDF.
#include "RenderToPDF.h"

#include "MoreUtils.h"
#include "WebView.h"

#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QUrl>

namespace {

// Registration for the finish notification: one page load at a time, main thread only.
RenderToPDF *registeredOperation = nullptr;
QMetaObject::Connection finishRegistration;

void unregister(RenderToPDF *op)
{
    if (registeredOperation == op) {
        QObject::disconnect(finishRegistration);
        registeredOperation = nullptr;
    }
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

// How long a chosen child frame's document may take to load as the page.
constexpr int kChildFrameLoadMs = 10000;

} // namespace

platform::WebView *RenderToPDF::webViewForRenderingMainView()
{
    if (QCoreApplication::instance() == nullptr || QThread::currentThread() != QCoreApplication::instance()->thread())
        qFatal("you need to do this on main thread only!");
    // Made once and kept for the life of the process; never shown on a screen. Pages may use the
    // renderer's own style sheet beside the executable.
    static platform::WebView *view = [] {
        platform::WebView::allowLocalFolder(resourceFolder());
        return new platform::WebView(960, 500);
    }();
    return view;
}

bool RenderToPDF::startLoadingURL(const QUrl &url)
{
    platform::WebView *view = webViewForRenderingMainView();
    view->startLoading(url);
    // The request is on its way before the operation listens; the load finishes on the event
    // loop, after this returns.
    unregister(registeredOperation);
    registeredOperation = this;
    finishRegistration = QObject::connect(view, &QWebEngineView::loadFinished, view,
                                          [this](bool) { webViewProgressFinished(); });
    return true;
}

void RenderToPDF::webViewProgressFinished()
{
    loadingDone.store(true);
}

RenderToPDF::PrintChoice RenderToPDF::choosePrintedFrame(const platform::WebPageLayout &page)
{
    qint64 maxLength = page.main.dataLength;
    int chosen = -1;
    int biggest = -1;
    for (int i = 0; i < page.children.size(); ++i) {
        const platform::WebFrame &child = page.children.at(i);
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

bool RenderToPDF::turnWebViewToPDF()
{
    platform::WebView *view = webViewForRenderingMainView();

    std::optional<platform::WebPageLayout> page = view->measurePage();
    PrintChoice choice;
    if (page) {
        // A child frame whose document has not arrived gets up to 100 turns of 0.01 s.
        for (int i = 0; i < page->children.size(); ++i) {
            for (int turn = 0; turn < 100 && !page->children.at(i).hasDocument; ++turn) {
                runMainLoopFor(10);
                std::optional<platform::WebPageLayout> again = view->measurePage();
                if (!again || again->children.size() != page->children.size())
                    break;
                page = std::move(again);
            }
        }
        choice = choosePrintedFrame(*page);
        if (choice.childFrame >= 0) {
            // The chosen frame's document becomes the page. A frame whose document never arrived
            // has nothing to print: the page as a whole is printed instead.
            const platform::WebFrame &frame = page->children.at(choice.childFrame);
            if (frame.hasDocument)
                view->loadAndWait(frame.url, kChildFrameLoadMs);
        }
    }

    MoreUtils::renderNSViewToPDF(view, destinationPDF, choice.paginate);
    // The PDF's line is written whether or not the print succeeded.
    MoreUtils::logMessage(destinationPDF, fileListHandle());
    unregister(this);
    for (int turn = 0; turn < 100; ++turn)
        turnMainLoop(1);
    return true;
}
