// Search window with 10000 results: the refresh on the main thread (the merge by path and the
// rows of the browser's model changed, plus the count line, folder menu and path bar), a folder
// listing of 10000 entries, scrolling through all results (drawing time per screen, thumbnails
// made only for visible cells), and the process's memory with the results shown.
//
// Usage: bench_search_window [results]   (QT_QPA_PLATFORM=offscreen is set when unset)
#include "ImageBrowserMultilineCell.h"
#include "ImageBrowserView.h"
#include "ResultsModel.h"
#include "SearchWindow.h"
#include "ThumbnailProvider.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace quillmoor;

namespace {

double rssMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

struct Stats
{
    double median = 0, p95 = 0, max = 0;
};

Stats statsOf(QList<double> ms)
{
    std::sort(ms.begin(), ms.end());
    if (ms.isEmpty())
        return {};
    return {ms.at(ms.size() / 2), ms.at(std::min<qsizetype>(ms.size() - 1, qsizetype(ms.size() * 0.95))), ms.last()};
}

QList<SearchItemPtr> itemsFor(const QStringList &paths)
{
    QList<SearchItemPtr> items;
    items.reserve(paths.size());
    for (const QString &path : paths) {
        auto item = std::make_shared<SearchItem>();
        item->setMDItem(std::make_shared<const platform::MetadataItem>(*platform::MetadataItem::create(path)), std::nullopt);
        items.append(item);
    }
    return items;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("cache"))));
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;

    // Results: hard links of one archived-looking PDF drawn by Qt, under archive-style names.
    const QString folder = dir.filePath(QStringLiteral("Mail/INBOX.mbox/2013/7"));
    QDir().mkpath(folder);
    const QString source = dir.filePath(QStringLiteral("source.pdf"));
    {
        QFile f(source);
        f.open(QIODevice::WriteOnly);
        f.write("%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj 2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj "
                "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n");
    }
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/2013-07-%1 09.05.03Z  Message number %2 about the budget.pdf")
                                          .arg(1 + i % 28, 2, 10, QLatin1Char('0')).arg(i);
        if (::link(QFile::encodeName(source).constData(), QFile::encodeName(path).constData()) != 0)
            return 1;
        paths.append(path);
    }

    const double rssBefore = rssMegabytes();
    platform::UserDefaults settings(dir.filePath(QStringLiteral("settings.plist")));
    SearchWindowServices services;
    services.settings = &settings;
    SearchWindow window(folder, services);
    window.resize(1200, 800);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;

    // A listing of the folder: every entry read and merged, on the main thread.
    QElapsedTimer timer;
    timer.start();
    window.restartSearch();
    const double listingMs = timer.nsecsElapsed() / 1e6;
    std::printf("folder listing of %d entries (list, items, merge, rows): %.1f ms\n", window.numberOfItemsInImageBrowser(), listingMs);

    // Refreshes as a live query makes them: a new list of new items for the same paths (the
    // merge keeps the shown items), and a list with one result gone and one new.
    QList<double> refresh, refreshFresh;
    for (int round = 0; round < 15; ++round) {
        QList<SearchItemPtr> fresh = itemsFor(paths);
        timer.restart();
        window.updateDatasource(fresh);
        window.imageBrowser()->reloadData();
        refresh.append(timer.nsecsElapsed() / 1e6);
        QCoreApplication::processEvents();
    }
    for (int round = 0; round < 5; ++round) {
        QList<SearchItemPtr> fresh = itemsFor(paths);
        timer.restart();
        window.updateDatasource(std::nullopt);
        window.updateDatasource(fresh);
        refreshFresh.append(timer.nsecsElapsed() / 1e6);
        QCoreApplication::processEvents();
    }
    // The items of a live query's refresh, made from its results, counted too.
    QList<double> refreshWithItems;
    for (int round = 0; round < 5; ++round) {
        timer.restart();
        window.updateDatasource(itemsFor(paths));
        refreshWithItems.append(timer.nsecsElapsed() / 1e6);
        QCoreApplication::processEvents();
    }
    // A gathering that doubles between two refreshes, every other result new: each new one is a
    // row of its own between two that stay.
    QList<double> refreshInBetween;
    for (int round = 0; round < 5; ++round) {
        QStringList everyOther;
        for (qsizetype i = 0; i < paths.size(); i += 2)
            everyOther.append(paths.at(i));
        window.updateDatasource(std::nullopt);
        window.updateDatasource(itemsFor(everyOther));
        QList<SearchItemPtr> fresh = itemsFor(paths);
        timer.restart();
        window.updateDatasource(fresh);
        refreshInBetween.append(timer.nsecsElapsed() / 1e6);
        QCoreApplication::processEvents();
    }
    const Stats r = statsOf(refresh), f = statsOf(refreshFresh), w = statsOf(refreshWithItems), b = statsOf(refreshInBetween);
    std::printf("refresh of %d results, merge by path + rows changed + count line/menu/path bar: median %.1f ms, p95 %.1f ms, max %.1f ms\n",
                count, r.median, r.p95, r.max);
    std::printf("refresh after emptying (no item reused): median %.1f ms, max %.1f ms\n", f.median, f.max);
    std::printf("refresh including making the %d items from the query's results: median %.1f ms, max %.1f ms\n", count, w.median, w.max);
    std::printf("refresh from every other result to all %d (each new one a row of its own): median %.1f ms, max %.1f ms\n", count,
                b.median, b.max);

    // Scrolling through everything, a screen at a time: the drawing of each screen on the main
    // thread; thumbnails are asked for by the drawn cells only.
    ImageBrowserView *browser = window.imageBrowser();
    QScrollBar *bar = browser->verticalScrollBar();
    QList<double> frames;
    int screens = 0;
    for (int value = 0; value <= bar->maximum(); value += std::max(1, bar->pageStep())) {
        bar->setValue(value);
        timer.restart();
        browser->viewport()->repaint();
        frames.append(timer.nsecsElapsed() / 1e6);
        QCoreApplication::processEvents();
        ++screens;
    }
    browser->thumbnails()->waitForIdle();
    const Stats s = statsOf(frames);
    std::printf("scrolling: %d screens, drawing per screen median %.1f ms, p95 %.1f ms, max %.1f ms; thumbnails in memory %d (%.1f MB)\n",
                screens, s.median, s.p95, s.max, browser->thumbnails()->cachedCount(), browser->thumbnails()->cachedBytes() / 1024.0);
    std::printf("memory: %.1f MB before the window, %.1f MB with %d results shown and scrolled through\n",
                rssBefore, rssMegabytes(), window.numberOfItemsInImageBrowser());
    return 0;
}
