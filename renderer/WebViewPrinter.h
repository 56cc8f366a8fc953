#pragma once
// Prints one message's page into its PDF through the process's one off-screen web view. The
// web view lives on the main thread: the worker asks it to load the page, waits for the load
// to finish, and asks it to print.

#include "RenderLimits.h"
#include "RenderedMessage.h"

#include <QUrl>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {
class WebView;
struct WebPageLayout;
}

class WebViewPrinter
{
public:
    explicit WebViewPrinter(RenderedMessage &message) : m_(message) {}
    WebViewPrinter(const WebViewPrinter &) = delete;
    WebViewPrinter &operator=(const WebViewPrinter &) = delete;

    // The whole print of the page at url, from the worker thread: load it on the main thread,
    // wait for the load (at most the load limit), let it settle for 0.1 s, print it. A load that
    // lost remote content to a change of this machine's network is made again, at most three
    // loads within the load limit; when the last one lost some too, the message's PDF gets a
    // line that says so.
    void printPage(const QUrl &url);

    // The shared off-screen web view (960 x 500), made on the first call. Main thread only: any
    // other thread is a programming error and aborts the process.
    static platform::WebView *webViewForRenderingMainView();
    // Starts loading url in the shared web view and registers this printer for the finish
    // notification of that load (the end of an earlier load that arrives late is not it); the
    // load is not done until then. Main thread.
    bool startLoadingURL(const QUrl &url);
    // The finish notification: the page load is done; wakes the worker waiting for it.
    void webViewProgressFinished();
    // Blocks the calling (worker) thread until the finish notification has come or limit has
    // passed; in the latter case the load counts as done (given up). True when it finished.
    bool waitUntilLoaded(std::chrono::milliseconds limit);
    // Prints the loaded page (or its chosen child frame) into the message's printed PDF within
    // the print limit (the message fails when it is not written, when its document never
    // arrived or was still arriving, for a page that would print into too many pages or runs
    // out of time), unregisters the printer and lets the main event loop turn. A load that was
    // given up takes the page with it: the next message starts on a fresh page, whatever the
    // engine is still doing for this one. Main thread.
    bool turnWebViewToPDF();

    // Which document of a loaded page is printed, and on which route.
    struct PrintChoice
    {
        int childFrame = -1;   // index into the page's child frames; -1 for the main frame
        bool paginate = true;
    };
    // The frame: the last child whose lowercased name begins with "main" or "content"; else the
    // child with strictly the most data (more than the main frame too); else the main frame.
    // Only children whose document is a file in the main document's folder or below take part.
    // The route: one page when the document is wider than its frame and less than 2.2 times as
    // tall as wide; paginated otherwise.
    static PrintChoice choosePrintedFrame(const platform::WebPageLayout &page);

    // Set once the page load has finished or has been given up.
    std::atomic<bool> loadingDone{false};
    // The time the load and the print may take.
    RenderLimits limits = RenderLimits::current();

private:
    RenderedMessage &m_;
    QUrl url_;                          // what startLoadingURL loads
    std::atomic<bool> finished_{false}; // its load has ended (not given up)
    std::mutex loadMutex_;
    std::condition_variable loadFinished_;
};
