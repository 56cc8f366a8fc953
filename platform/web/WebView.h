#pragma once
// An off-screen web view that lays out one HTML page at a time and prints it to PDF, over
// Qt WebEngine.
//
// The page's own scripts are off (message HTML is untrusted); the program's measuring scripts
// run in a world of their own. Authentication challenges are cancelled. All of it lives on the
// main thread: waiting for a load, a measurement or a PDF runs a local event loop there.

#include "PrintableView.h"

#include <QDeadlineTimer>
#include <QList>
#include <QUrl>
#include <QWebEngineView>

#include <optional>

class QWebEngineProfile;

namespace platform {

// One document of a loaded page: the main frame's or a direct child frame's.
struct WebFrame
{
    QString name;              // the frame's name ("" for the main frame)
    QUrl url;                  // the document's address (or what the frame was asked to load)
    bool hasDocument = false;  // a document has arrived in the frame
    qint64 dataLength = 0;     // bytes of the document's source
    double documentWidth = 0;  // the laid-out document, in CSS pixels (0 when unknown)
    double documentHeight = 0;
    double frameWidth = 0;     // the frame's own width (the viewport for the main frame)
};

// What a loaded page holds: its main frame and its direct child frames in document order.
struct WebPageLayout
{
    WebFrame main;
    QList<WebFrame> children;
    bool mainParsed = true; // the main document has arrived whole (it may still wait for pictures)
};

class WebView : public QWebEngineView, public PrintableView
{
    Q_OBJECT
public:
    // A view of width x height CSS pixels, shown on the off-screen platform (a view that is not
    // shown has no viewport).
    explicit WebView(int width = 960, int height = 500, QWidget *parent = nullptr);
    ~WebView() override;

    // The profile every WebView uses: off the record, no HTTP cache, no persistent cookies.
    // `cachePath` becomes its cache folder when given before the first view is made.
    static void configureURLCache(const QString &cachePath);
    static QWebEngineProfile *sharedProfile();

    // A page may read the local files in the folder of its own document and below it, and in the
    // folders given here (the program's own style sheets); no other local file.
    static void allowLocalFolder(const QString &folder);

    // Requests to this machine and its local network (loopback, private, link-local and the
    // like, the addresses of its own interfaces, also through a name that resolves there and at
    // every hop of a redirect) are refused unless allowed here; public addresses load. See
    // NetworkGuard.
    static void setLocalNetworkAllowed(bool allowed);
    // Whether a URL's host names this machine or its local network by itself (an address, or
    // "localhost"); names are looked up when they are connected to.
    static bool isLocalNetworkHost(const QString &host);
    // Ends every connection the pages have open on the network now (a page's connections end
    // with its print, whether its servers answered or not).
    static void endNetworkConnections();

    // Starts loading `url` as the page. Navigations of the main frame to any other address
    // (a refresh header, a link) are refused. loadEnded() (and loadFinished()) tell when it is
    // done.
    void startLoading(const QUrl &url);

    // Whether `url` is the address of the document the main frame shows (fragments aside).
    static bool isSameDocument(const QUrl &a, const QUrl &b);

    // Loads `url` and waits (local event loop) until it has finished or `timeoutMs` has passed.
    // True when the load finished within the time.
    bool loadAndWait(const QUrl &url, int timeoutMs);

    // Measures the loaded page: the main document and its direct child frames. None when the
    // measuring script does not answer within `timeoutMs`.
    std::optional<WebPageLayout> measurePage(int timeoutMs = 10000);

    // How long printing may take before it is given up, and the moment by which it is given up
    // whatever its own time (forever unless set). A print given up takes the page with it
    // (discardPage): nothing is printed from it afterwards, and its file is removed.
    void setPrintTimeout(int ms) { printTimeoutMs_ = ms; }
    void setPrintDeadline(const QDeadlineTimer &deadline) { printDeadline_ = deadline; }
    // Whether the last print of the page was given up because its time ran out (while printing,
    // or while measuring the page for it).
    bool printTimedOut() const { return printTimedOut_; }

    // The resident memory of the engine process that renders the page, in kilobytes; 0 when it
    // is not known.
    qint64 rendererResidentKb() const;

    // Replaces the page by an empty one; the old page goes once its print into pendingPrint
    // (when given) has ended, and that file with it. Printing fails until the next startLoading.
    void discardPage(const QString &pendingPrint = QString());

Q_SIGNALS:
    // A load of the page has ended (finished, failed or stopped); `url` is the address that was
    // being loaded. Unlike loadFinished() it names its load, so the end of an earlier load that
    // arrives late is told from the end of the load a caller is waiting for.
    void loadEnded(const QUrl &url);

public:
    // PrintableView: the page that is loaded now.
    bool printPaginated(const QString &path, const QPageLayout &layout) override;
    bool printSinglePage(const QString &path) override;

private:
    bool printWithLayout(const QString &path, const QPageLayout &layout);
    void usePage(QWebEnginePage *fresh);
    // What is left of the print's time, in milliseconds.
    int printTimeLeftMs() const;

    int printTimeoutMs_ = 120000;
    QDeadlineTimer printDeadline_{QDeadlineTimer::Forever};
    bool printTimedOut_ = false;
    bool pageDiscarded_ = false;
};

} // namespace platform
