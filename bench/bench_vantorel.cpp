// Throughput of vantorel on realistic messages (not run by CI).
//
//   bench_vantorel [messages=100] [parallel=8]
//
// 1. One job of `messages` generated messages (HTML newsletters with inline pictures and a
//    plain-text alternative, plain-text letters, some with attachments, some in Japanese or
//    Chinese): median time per message, taken from the moments the PDFs appear, and the peak
//    resident memory of vantorel with all its engine processes.
// 2. The same pages printed by headless Chromium (--print-to-pdf), one process per page, when a
//    `chromium` executable is on the PATH: median time per page and the ratio.
// 3. `parallel` vantorel processes side by side, each with its own job: messages per second.
//
// Every run has its own home, cache and settings folders under a temporary folder.

#include "BenchMessages.h"
#include "VantorelJob.h"

#include <QGuiApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

using namespace bench;

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 100;
    const int parallel = argc > 2 ? std::max(1, atoi(argv[2])) : 8;
    QTemporaryDir work;
    const QString vantorel = vantorelPath();
    std::printf("vantorel: %s\n", qPrintable(vantorel));

    // Messages and their HTML pages.
    QStringList files;
    for (int i = 0; i < count * parallel; ++i) {
        const QString path = work.filePath(QStringLiteral("mail/Bench.mbox/Messages/%1.eml").arg(i));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(messageBytes(i));
        files << path;
    }

    // 1. One job.
    {
        const QString root = work.filePath("single");
        const QString destination = root + "/archive";
        QProcess p;
        p.setProcessEnvironment(testsupport::environmentUnder(root));
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        QElapsedTimer clock;
        clock.start();
        p.start(vantorel, {jobArgument(files.mid(0, count), destination)});
        p.waitForStarted();
        std::vector<double> appeared;
        QSet<QString> seen;
        qint64 peakKb = 0;
        int tick = 0;
        while (p.state() != QProcess::NotRunning) {
            p.waitForFinished(5);
            const QSet<QString> now = pdfsUnder(destination);
            for (const QString &pdf : now)
                if (!seen.contains(pdf))
                    appeared.push_back(double(clock.nsecsElapsed()) / 1e9);
            seen = now;
            if (++tick % 4 == 0)
                peakKb = std::max(peakKb, treeRssKb(p.processId()));
        }
        const double total = double(clock.nsecsElapsed()) / 1e9;
        std::sort(appeared.begin(), appeared.end());
        std::vector<double> gaps;
        for (size_t i = 1; i < appeared.size(); ++i)
            gaps.push_back(appeared[i] - appeared[i - 1]);
        std::printf("one job of %d messages: exit %d, %zu PDFs, %.2f s in all\n", count, p.exitCode(),
                    appeared.size(), total);
        std::printf("  median time per message: %.0f ms\n", median(gaps) * 1000);
        std::printf("  peak memory of the process tree: %.0f MB\n", double(peakKb) / 1024.0);
        const double ours = median(gaps);

        // 2. Headless Chromium on the same pages.
        const QString chromium = QStandardPaths::findExecutable("chromium");
        if (chromium.isEmpty()) {
            std::printf("headless Chromium: not installed, comparison skipped\n");
        } else {
            std::vector<double> times;
            const int pages = std::min(count, 10);
            for (int i = 0; i < pages; ++i) {
                const QString html = work.filePath(QStringLiteral("chromium/%1.html").arg(i));
                QDir().mkpath(QFileInfo(html).absolutePath());
                QFile f(html);
                f.open(QIODevice::WriteOnly);
                f.write(htmlBody(i, false));
                f.close();
                QProcess c;
                c.setProcessEnvironment(testsupport::environmentUnder(work.filePath("chromium-home")));
                c.setStandardOutputFile(QProcess::nullDevice());
                c.setStandardErrorFile(QProcess::nullDevice());
                QElapsedTimer t;
                t.start();
                c.start(chromium, {"--headless", "--disable-gpu", "--no-sandbox", "--no-first-run",
                                   "--user-data-dir=" + work.filePath("chromium-profile"),
                                   "--print-to-pdf=" + html + ".pdf", "file://" + html});
                c.waitForFinished(120000);
                times.push_back(double(t.nsecsElapsed()) / 1e9);
            }
            const double theirs = median(times);
            std::printf("headless Chromium --print-to-pdf: median %.0f ms per page (%d pages); vantorel is %.1fx faster\n",
                        theirs * 1000, pages, ours > 0 ? theirs / ours : 0.0);
        }
    }

    // 3. Side by side.
    {
        std::vector<std::unique_ptr<QProcess>> processes;
        QElapsedTimer clock;
        clock.start();
        for (int j = 0; j < parallel; ++j) {
            const QString root = work.filePath(QStringLiteral("parallel/%1").arg(j));
            auto p = std::make_unique<QProcess>();
            p->setProcessEnvironment(testsupport::environmentUnder(root));
            p->setStandardOutputFile(QProcess::nullDevice());
            p->setStandardErrorFile(QProcess::nullDevice());
            p->start(vantorel, {jobArgument(files.mid(j * count, count), root + "/archive")});
            processes.push_back(std::move(p));
        }
        int failed = 0;
        for (auto &p : processes) {
            p->waitForFinished(-1);
            failed += p->exitCode() != 0;
        }
        const double total = double(clock.nsecsElapsed()) / 1e9;
        std::printf("%d processes side by side, %d messages each: %.2f s, %.1f messages per second (%d failed)\n",
                    parallel, count, total, double(parallel * count) / total, failed);
    }
    return 0;
}
