#include "WebView.h"

#include "NetworkGuard.h"
#include "PartFiles.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <sys/stat.h>

namespace platform {

namespace {

// CSS pixels are 1/96 inch, PDF points 1/72 inch.
constexpr double kPointsPerPixel = 0.75;

QString &configuredCachePath()
{
    static QString path;
    return path;
}

struct AllowedFolders
{
    QMutex mutex;
    QStringList folders;
};

AllowedFolders &allowedFolders()
{
    static AllowedFolders allowed;
    return allowed;
}

bool isInside(const QString &path, const QString &folder)
{
    if (folder.isEmpty())
        return false;
    const QString clean = QDir::cleanPath(path);
    const QString root = QDir::cleanPath(folder);
    return clean == root || clean.startsWith(root + QLatin1Char('/'));
}

// Local files a page may read: those in the folder of the page's own document and below it.
// Remote resources load as usual, except from this machine and its local network: a message
// must not make the program call the services there.
class LocalFileGuard : public QWebEngineUrlRequestInterceptor
{
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QUrl url = info.requestUrl();
        if (!url.isLocalFile()) {
            const QString scheme = url.scheme().toLower();
            const bool network = scheme == QLatin1String("http") || scheme == QLatin1String("https")
                || scheme == QLatin1String("ws") || scheme == QLatin1String("wss") || scheme == QLatin1String("ftp");
            // Names are checked where they are connected to (NetworkGuard's relay); what names this
            // machine by itself is refused at once, and so is everything when the guard cannot do
            // its work.
            if (network && (!NetworkGuard::remoteContentAllowed()
                            || (!NetworkGuard::localNetworkAllowed() && NetworkGuard::isLocalNetworkHost(url.host()))))
                info.block(true);
            return;
        }
        const QUrl first = info.firstPartyUrl();
        const QString root = first.isLocalFile() ? QFileInfo(first.toLocalFile()).absolutePath() : QString();
        const QString file = url.toLocalFile();
        if (isInside(file, root))
            return;
        AllowedFolders &allowed = allowedFolders();
        const QMutexLocker locker(&allowed.mutex);
        for (const QString &folder : std::as_const(allowed.folders))
            if (isInside(file, folder))
                return;
        info.block(true);
    }
};

class RenderPage : public QWebEnginePage
{
public:
    RenderPage(QWebEngineProfile *profile, QObject *parent) : QWebEnginePage(profile, parent)
    {
        // Challenges are cancelled: the resource stays missing and the page goes on loading.
        connect(this, &QWebEnginePage::authenticationRequired, this,
                [](const QUrl &, QAuthenticator *authenticator) { *authenticator = QAuthenticator(); });
        connect(this, &QWebEnginePage::proxyAuthenticationRequired, this,
                [](const QUrl &, QAuthenticator *authenticator, const QString &) {
                    *authenticator = QAuthenticator();
                });
    }

    QUrl allowedMainFrameUrl;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        // The page is the one the program asked for; a refresh or redirect written into the
        // message does not replace it. Child frames load what the page names.
        if (!isMainFrame)
            return true;
        return url.adjusted(QUrl::RemoveFragment) == allowedMainFrameUrl.adjusted(QUrl::RemoveFragment);
    }

    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int, const QString &) override {}
};

// Waits on a local event loop until `done()` holds or `timeoutMs` has passed; `wake` is the
// signal after which `done()` is looked at again.
template <typename Sender, typename Signal, typename Done>
bool waitFor(Sender *sender, Signal wake, Done done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(sender, wake, &loop, [&] {
        if (done())
            loop.quit();
    });
    timer.start(timeoutMs);
    while (!done() && timer.isActive())
        loop.exec();
    return done();
}

const char kMeasureScript[] = R"JS(
(function () {
    function size(doc) {
        var e = doc.documentElement, b = doc.body;
        return [Math.max(e ? e.scrollWidth : 0, b ? b.scrollWidth : 0),
                Math.max(e ? e.scrollHeight : 0, b ? b.scrollHeight : 0)];
    }
    function source(doc) {
        return doc.documentElement ? doc.documentElement.outerHTML : "";
    }
    var s = size(document);
    var page = { url: document.URL, width: s[0], height: s[1], frameWidth: window.innerWidth,
                 ready: document.readyState,
                 source: source(document), children: [] };
    var frames = document.querySelectorAll("frame, iframe");
    for (var i = 0; i < frames.length; ++i) {
        var el = frames[i];
        var child = { name: el.name || "", url: el.src || "", readable: false, width: 0, height: 0,
                      frameWidth: el.clientWidth, source: "" };
        try {
            var d = el.contentDocument;
            if (d && d.documentElement) {
                var cs = size(d);
                child.readable = true;
                child.url = d.URL;
                child.width = cs[0];
                child.height = cs[1];
                child.source = source(d);
            }
        } catch (err) {
        }
        page.children.push(child);
    }
    return page;
})()
)JS";

qint64 dataLengthOf(const QUrl &url, const QString &serialised)
{
    if (url.isLocalFile()) {
        const QFileInfo info(url.toLocalFile());
        if (info.isFile())
            return info.size();
    }
    return serialised.toUtf8().size();
}

} // namespace

void WebView::allowLocalFolder(const QString &folder)
{
    if (folder.isEmpty())
        return;
    AllowedFolders &allowed = allowedFolders();
    const QMutexLocker locker(&allowed.mutex);
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (!allowed.folders.contains(clean))
        allowed.folders.append(clean);
}

void WebView::configureURLCache(const QString &cachePath)
{
    configuredCachePath() = cachePath;
}

QWebEngineProfile *WebView::sharedProfile()
{
    // Made once and kept for the life of the process, like the pages that use it.
    static QWebEngineProfile *profile = [] {
        // The engine reads its switches when its first profile is made: from then on every
        // connection it makes goes through the relay that checks where it leads, whatever proxy
        // switches the environment brought. (Set even when empty: without it the engine would read
        // switches from the program's arguments that follow "--webEngineArgs".)
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", NetworkGuard::engineFlags(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")));
        auto *p = new QWebEngineProfile(); // no storage name: off the record
        p->setHttpCacheType(QWebEngineProfile::NoCache);
        p->setHttpCacheMaximumSize(0);
        p->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        p->setSpellCheckEnabled(false);
        if (!configuredCachePath().isEmpty())
            p->setCachePath(configuredCachePath());
        p->setUrlRequestInterceptor(new LocalFileGuard(p));
        return p;
    }();
    return profile;
}

void WebView::setLocalNetworkAllowed(bool allowed)
{
    NetworkGuard::setLocalNetworkAllowed(allowed);
}

bool WebView::isLocalNetworkHost(const QString &host)
{
    return NetworkGuard::isLocalNetworkHost(host);
}

void WebView::endNetworkConnections()
{
    NetworkGuard::endConnections();
}

WebView::WebView(int width, int height, QWidget *parent) : QWebEngineView(parent)
{
    usePage(new RenderPage(sharedProfile(), this));
    setAttribute(Qt::WA_DontShowOnScreen, true);
    resize(width, height);
    show();
}

void WebView::usePage(QWebEnginePage *fresh)
{
    setPage(fresh);
    connect(fresh, &QWebEnginePage::loadingChanged, this, [this, fresh](const QWebEngineLoadingInfo &info) {
        if (page() == fresh && info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
            Q_EMIT loadEnded(info.url());
    });
    QWebEngineSettings *s = page()->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    s->setAttribute(QWebEngineSettings::PrintElementBackgrounds, true);
    s->setAttribute(QWebEngineSettings::AutoLoadImages, true);
    // The page is a local file; the pictures and style sheets it names on the network load as
    // in a mail reader (without this a local page gets no remote resource at all).
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    s->setDefaultTextEncoding(QStringLiteral("utf-8"));
}

void WebView::discardPage(const QString &pendingPrint)
{
    // A new page of its own takes the old one's place. The view owns its pages and would delete
    // the old one at once; while the engine is still printing it that would bring the engine
    // down, so the old page lives on, unseen, until its print has ended, and whatever that
    // print writes is removed.
    QWebEnginePage *old = page();
    old->setParent(nullptr);
    if (pendingPrint.isEmpty()) {
        old->deleteLater();
    } else {
        connect(old, &QWebEnginePage::pdfPrintingFinished, old, [old, pendingPrint](const QString &, bool) {
            QFile::remove(pendingPrint);
            old->deleteLater();
        });
    }
    usePage(new RenderPage(sharedProfile(), this));
    pageDiscarded_ = true;
}

WebView::~WebView() = default;

qint64 WebView::rendererResidentKb() const
{
    const qint64 pid = page()->renderProcessPid();
    if (pid <= 0)
        return 0;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

void WebView::startLoading(const QUrl &url)
{
    pageDiscarded_ = false;
    static_cast<RenderPage *>(page())->allowedMainFrameUrl = url;
    // No history is kept from one page to the next.
    history()->clear();
    load(url);
}

bool WebView::isSameDocument(const QUrl &a, const QUrl &b)
{
    if (a.isLocalFile() || b.isLocalFile())
        return a.isLocalFile() && b.isLocalFile() && QDir::cleanPath(a.toLocalFile()) == QDir::cleanPath(b.toLocalFile());
    return a.adjusted(QUrl::RemoveFragment) == b.adjusted(QUrl::RemoveFragment);
}

bool WebView::loadAndWait(const QUrl &url, int timeoutMs)
{
    bool finished = false;
    const QMetaObject::Connection c = connect(this, &WebView::loadEnded, this, [&finished, &url](const QUrl &ended) {
        finished = finished || isSameDocument(ended, url);
    });
    startLoading(url);
    waitFor(this, &WebView::loadEnded, [&finished] { return finished; }, timeoutMs);
    disconnect(c);
    return finished;
}

std::optional<WebPageLayout> WebView::measurePage(int timeoutMs)
{
    QPointer<WebView> self(this);
    auto answer = std::make_shared<std::optional<QVariant>>();
    QEventLoop loop;
    QPointer<QEventLoop> loopGuard(&loop);
    page()->runJavaScript(QString::fromUtf8(kMeasureScript), QWebEngineScript::ApplicationWorld,
                          [answer, loopGuard](const QVariant &result) {
                              *answer = result;
                              if (loopGuard)
                                  loopGuard->quit();
                          });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!answer->has_value())
        loop.exec();
    if (!self || !answer->has_value())
        return std::nullopt;

    const QVariantMap m = (*answer)->toMap();
    if (m.isEmpty())
        return std::nullopt;
    WebPageLayout layout;
    layout.main.url = QUrl(m.value(QStringLiteral("url")).toString());
    layout.main.hasDocument = true;
    layout.mainParsed = m.value(QStringLiteral("ready")).toString() != QLatin1String("loading");
    layout.main.documentWidth = m.value(QStringLiteral("width")).toDouble();
    layout.main.documentHeight = m.value(QStringLiteral("height")).toDouble();
    layout.main.frameWidth = m.value(QStringLiteral("frameWidth")).toDouble();
    layout.main.dataLength = dataLengthOf(layout.main.url, m.value(QStringLiteral("source")).toString());
    const QVariantList children = m.value(QStringLiteral("children")).toList();
    for (const QVariant &v : children) {
        const QVariantMap c = v.toMap();
        WebFrame f;
        f.name = c.value(QStringLiteral("name")).toString();
        f.url = QUrl(c.value(QStringLiteral("url")).toString());
        f.frameWidth = c.value(QStringLiteral("frameWidth")).toDouble();
        const bool readable = c.value(QStringLiteral("readable")).toBool();
        const bool blank = f.url.isEmpty() || f.url.toString() == QLatin1String("about:blank");
        if (readable) {
            f.hasDocument = !blank;
            f.documentWidth = c.value(QStringLiteral("width")).toDouble();
            f.documentHeight = c.value(QStringLiteral("height")).toDouble();
            if (f.hasDocument)
                f.dataLength = dataLengthOf(f.url, c.value(QStringLiteral("source")).toString());
        } else {
            // A document of another origin: it is there, but neither its size nor its source can
            // be read from here.
            f.hasDocument = !blank;
        }
        layout.children.append(f);
    }
    return layout;
}

bool WebView::printWithLayout(const QString &path, const QPageLayout &layout)
{
    if (path.isEmpty())
        return false;
    QFile::remove(path);
    // The engine writes into a hidden file beside the PDF, which is renamed into place once it
    // is complete: a process killed while printing never leaves a partial PDF under its name.
    // Its name is short whatever the PDF's: a PDF name near the 255-byte limit of a file name
    // leaves no room for more.
    const QString partial = newPartFilePath(QFileInfo(path).absolutePath());
    QFile::remove(partial);
    bool finished = false;
    bool success = false;
    const QMetaObject::Connection c = connect(page(), &QWebEnginePage::pdfPrintingFinished, this,
                                              [&](const QString &file, bool ok) {
                                                  if (file == partial) {
                                                      finished = true;
                                                      success = ok;
                                                  }
                                              });
    page()->printToPdf(partial, layout);
    waitFor(page(), &QWebEnginePage::pdfPrintingFinished, [&finished] { return finished; }, printTimeLeftMs());
    disconnect(c);
    if (!finished) {
        printTimedOut_ = true;
        // Given up: the engine must not go on printing (and write the file later, or keep the
        // next page from printing), so the page goes, and whatever it wrote.
        discardPage(partial);
        QFile::remove(partial);
        return false;
    }
    if (!success || !QFileInfo(partial).isFile() || QFileInfo(partial).size() == 0) {
        QFile::remove(partial);
        return false;
    }
    // The engine writes its PDFs readable by the owner alone; ours are ordinary files.
    ::chmod(QFile::encodeName(partial).constData(), mode_t(defaultFileMode()));
    if (::rename(QFile::encodeName(partial).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(partial);
        return false;
    }
    return true;
}

int WebView::printTimeLeftMs() const
{
    const qint64 left = printDeadline_.remainingTime();
    return left < 0 ? printTimeoutMs_ : int(std::min<qint64>(left, printTimeoutMs_));
}

bool WebView::printPaginated(const QString &path, const QPageLayout &layout)
{
    if (pageDiscarded_)
        return false;
    printTimedOut_ = false;
    return printWithLayout(path, layout);
}

bool WebView::printSinglePage(const QString &path)
{
    if (pageDiscarded_)
        return false;
    printTimedOut_ = false;
    const std::optional<WebPageLayout> measured = measurePage(std::min(10000, printTimeLeftMs()));
    if (!measured) {
        printTimedOut_ = printDeadline_.hasExpired();
        return false;
    }
    const double width = std::max(measured->main.documentWidth, measured->main.frameWidth);
    const double height = std::max(measured->main.documentHeight, 1.0);
    // An exact height in points spills the last pixel row onto a blank second page.
    const QSizeF points(width * kPointsPerPixel, std::ceil(height * kPointsPerPixel) + 1);
    const QPageSize pageSize(points, QPageSize::Point, QString(), QPageSize::ExactMatch);
    return printWithLayout(path, QPageLayout(pageSize, QPageLayout::Portrait, QMarginsF(), QPageLayout::Point));
}

} // namespace platform
