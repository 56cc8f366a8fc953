// Speed and memory of the search indexer on real archived PDFs (not run by CI).
//
//   bench_search_indexing [pdfs=2000] [workers=8] [rendered=80] [copy|link]
//   bench_search_indexing slow [workers=8] [slow=8]
//
// vantorel renders `rendered` generated messages into an archive (plain-text letters of a few
// paragraphs, some in Japanese); their PDFs, with the extended attributes vantorel wrote, are
// copied (or, with `link`, hard-linked: quicker to make, same attributes) until the archive holds
// `pdfs` PDFs. Then:
// 1. an index on a new store with `workers` workers is given the archive as its root: the time
//    from addRoot to the caught-up signal, PDFs per second, and the peak resident memory of this
//    process (the indexer; the PDF helpers are processes of their own);
// 2. the CPU time the idle indexer (this process) uses over 5 s after it caught up;
// 3. the time from writing a PDF into the archive to the itemsChanged signal naming it
//    (median of 10).
//
// `slow`: an indexed archive, with a live query over it (a search window), gets `slow` PDFs that
// keep the PDF helper busy until its 20 s limit (its test hook), then, once they are being read,
// an ordinary PDF: the time from writing that PDF to the itemsChanged signal naming it (median of
// 5 rounds, new slow PDFs each round).

#include "MetadataQuery.h"
#include "SearchIndex.h"
#include "VantorelJob.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using platform::SearchIndex;
using testsupport::pdfsUnder;

namespace {

QString vantorelPath()
{
    const QString beside = QCoreApplication::applicationDirPath() + "/../renderer/vantorel";
    return QFileInfo(beside).exists() ? QFileInfo(beside).canonicalFilePath() : QStringLiteral("vantorel");
}

QByteArray message(int i, QRandomGenerator &rng)
{
    static const char *const words[] = {"invoice", "meeting", "quarterly", "figures", "project", "schedule",
                                        "budget", "review", "contract", "delivery", "customer", "support",
                                        "report", "travel", "lunch", "holiday", "server", "update"};
    QByteArray body;
    for (int p = 0; p < 4; ++p) {
        for (int w = 0; w < 60; ++w)
            body += QByteArray(words[rng.bounded(int(std::size(words)))]) + (w % 12 == 11 ? ".\r\n" : " ");
        body += "\r\n";
    }
    if (i % 5 == 0)
        body += "\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD\xE3\x81\xAB\xE4\xBD\x8F\xE3\x82\x93\xE3\x81\xA7\xE3\x81\x84\xE3\x81\xBE\xE3\x81\x99\r\n";
    const QByteArray date = QDateTime::fromSecsSinceEpoch(1300000000 + qint64(i) * 86400, Qt::UTC)
                                .toString(Qt::RFC2822Date)
                                .toLatin1();
    return "From: Sender " + QByteArray::number(i) + " <sender" + QByteArray::number(i) + "@example.com>\r\n"
           "To: Ann Lee <ann@example.org>, Bob <bob@example.net>\r\nSubject: " + words[i % std::size(words)]
        + " number " + QByteArray::number(i) + "\r\nDate: " + date
        + "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body;
}

bool render(const QString &work, const QString &archive, int count)
{
    QRandomGenerator rng(3);
    QStringList files;
    for (int i = 0; i < count; ++i) {
        const QString path = work + QStringLiteral("/mail/%1.eml").arg(i);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(message(i, rng));
        files << path;
    }
    QProcess p;
    p.setProcessEnvironment(testsupport::environmentUnder(work));
    p.start(vantorelPath(), {testsupport::vantorelJob(archive, files)});
    return p.waitForFinished(1200000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool copyWithAttributes(const QString &from, const QString &to)
{
    return QProcess::execute(QStringLiteral("cp"), {QStringLiteral("--preserve=all"), from, to}) == 0;
}

// A memory figure of this process from /proc/self/status ("VmHWM": the peak resident memory so
// far, "RssAnon", "RssFile"), in MB.
double statusMb(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

double peakResidentMb()
{
    return statusMb("VmHWM");
}

double cpuSeconds(int who = RUSAGE_SELF)
{
    rusage u;
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

// Waiting runs an event loop that sleeps until a signal or timer (QTest::qWait would poll).
template <typename Sender, typename Signal>
void waitFor(Sender *sender, Signal signal, int ms)
{
    QEventLoop loop;
    QObject::connect(sender, signal, &loop, &QEventLoop::quit);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The time from writing `path` (a copy of `from`) to the itemsChanged signal naming it, in ms.
double liveUpdate(SearchIndex &index, const QString &from, const QString &path)
{
    bool seen = false;
    auto connection = QObject::connect(&index, &SearchIndex::itemsChanged, [&](const QStringList &paths) {
        seen = seen || paths.contains(path);
    });
    QElapsedTimer live;
    live.start();
    copyWithAttributes(from, path);
    while (!seen && live.elapsed() < 120000)
        waitFor(&index, &SearchIndex::itemsChanged, 120000);
    QObject::disconnect(connection);
    return live.nsecsElapsed() / 1e6;
}

// Live updates while slow PDFs occupy the helpers.
int slowPdfs(int workers, int slow)
{
    qputenv("QUILLMOOR_PDF_HELPER_TEST_HOOKS", "1");
    QTemporaryDir dir(QDir::tempPath() + "/quillmoor-bench-slow-XXXXXX");
    const QString archive = dir.filePath("archive");
    if (!render(dir.filePath("work"), archive, 4)) {
        std::fprintf(stderr, "vantorel failed\n");
        return 1;
    }
    const QStringList originals = pdfsUnder(archive);
    if (originals.isEmpty())
        return 1;
    SearchIndex index(dir.filePath("cache/search-index.sqlite"), workers);
    auto query = platform::MetadataQuery::create(QStringLiteral("kMDItemDisplayName == \"*.pdf\"cd"), {}, &index);
    query->setSearchScope({archive});
    query->execute(true);
    while (!index.hasCaughtUp({archive}))
        waitFor(&index, &SearchIndex::caughtUp, 600000);
    std::vector<double> latencies;
    for (int round = 0; round < 5; ++round) {
        // The slow PDFs of the round before are done (their time ran out).
        while (!index.hasCaughtUp({archive}))
            waitFor(&index, &SearchIndex::caughtUp, 600000);
        const QString folder = archive + QStringLiteral("/slow/%1").arg(round);
        QDir().mkpath(folder);
        QTest::qWait(200);
        for (int i = 0; i < slow; ++i) {
            QFile f(folder + QStringLiteral("/slow %1.pdf").arg(i));
            if (!f.open(QIODevice::WriteOnly))
                return 1;
            f.write("%PDF-1.4\n%quillmoor-test-hang\n%%EOF\n");
        }
        QTest::qWait(500);    // the slow PDFs are queued and being read
        latencies.push_back(liveUpdate(index, originals[round % originals.size()], folder + "/ordinary.pdf"));
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("live update with %d slow PDFs queued (%d workers): median %.0f ms, max %.0f ms\n", slow, workers,
                latencies[latencies.size() / 2], latencies.back());
    return 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "slow")
        return slowPdfs(argc > 2 ? std::max(1, atoi(argv[2])) : 8, argc > 3 ? std::max(1, atoi(argv[3])) : 8);
    const int pdfs = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;
    const int workers = argc > 2 ? std::max(1, atoi(argv[2])) : 8;
    const int rendered = argc > 3 ? std::max(1, atoi(argv[3])) : 80;
    const bool link = argc > 4 && QByteArray(argv[4]) == "link";

    QTemporaryDir dir(QDir::tempPath() + "/quillmoor-bench-index-XXXXXX");
    const QString archive = dir.filePath("archive");
    QElapsedTimer t;
    t.start();
    if (!render(dir.filePath("work"), archive, rendered)) {
        std::fprintf(stderr, "vantorel failed\n");
        return 1;
    }
    QStringList originals = pdfsUnder(archive);
    std::printf("vantorel rendered %lld PDFs in %.1f s\n", qlonglong(originals.size()), t.elapsed() / 1000.0);
    if (originals.isEmpty())
        return 1;
    for (int i = int(originals.size()), k = 0; i < pdfs; ++i, ++k) {
        const QString from = originals[k % originals.size()];
        const QString folder = archive + QStringLiteral("/copies/%1").arg(i / 200);
        QDir().mkpath(folder);
        const QString to = folder + QStringLiteral("/%1 %2").arg(i).arg(QFileInfo(from).fileName());
        if (link)
            ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData());
        else
            copyWithAttributes(from, to);
    }
    const qsizetype total = pdfsUnder(archive).size();

    const double selfBefore = cpuSeconds(), childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
    double indexingCpu = 0;
    {
    SearchIndex index(dir.filePath("cache/search-index.sqlite"), workers);
    const double residentBefore = peakResidentMb();
    t.restart();
    index.addRoot(archive);
    while (!index.hasCaughtUp({archive}))
        waitFor(&index, &SearchIndex::caughtUp, 3600000);
    const double seconds = t.elapsed() / 1000.0;
    std::printf("indexed %lld PDFs with %d workers in %.2f s: %.0f PDFs/s\n", qlonglong(total), workers, seconds,
                total / seconds);
    std::printf("peak resident memory: %.0f MB (%.0f MB before indexing; now %.0f MB of heap, %.0f MB of mapped "
                "files); store %.0f MB\n",
                peakResidentMb(), residentBefore, statusMb("RssAnon"), statusMb("RssFile"),
                QFileInfo(dir.filePath("cache/search-index.sqlite")).size() / 1e6);

    indexingCpu = cpuSeconds() - selfBefore;
    const double before = cpuSeconds();
    {
        QEventLoop idle;
        QTimer::singleShot(5000, &idle, &QEventLoop::quit);
        idle.exec();
    }
    std::printf("idle indexer: %.3f s of CPU in 5 s\n", cpuSeconds() - before);

    std::vector<double> latencies;
    for (int i = 0; i < 10; ++i) {
        QDir().mkpath(archive + "/live");
        QTest::qWait(100);
        latencies.push_back(liveUpdate(index, originals[i % originals.size()], archive + QStringLiteral("/live/new %1.pdf").arg(i)));
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("live update: median %.0f ms, max %.0f ms (from the copy's start to itemsChanged)\n",
                latencies[latencies.size() / 2], latencies.back());
    }
    // The helpers are reaped when the index stops; their CPU time then counts as the children's.
    const double helpersCpu = cpuSeconds(RUSAGE_CHILDREN) - childrenBefore;
    std::printf("CPU per PDF: %.1f ms in the indexer, %.1f ms in the helpers: %.0f PDFs/s on %d idle cores\n",
                1000 * indexingCpu / total, 1000 * helpersCpu / (total + 10),
                workers / (indexingCpu / total + helpersCpu / (total + 10)), workers);
    return 0;
}
