// The text-based fallback PDF of large messages: for each size in MB (default 1 20 200) a message
// of text lines is written and its fallback PDF made, as Quillmoor makes it on its main thread.
// Prints the time and the process's peak resident memory after each (sizes are taken in the
// order given, so give them growing: the peak only rises).
// Usage: bench_run_fallback [MB ...]

#include "TextFallbackPdf.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>

namespace {

long peakResidentKiB()
{
    struct rusage usage = {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool writeMessage(const QString &path, qint64 megabytes)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write("From: Ann <ann@example.com>\nSubject: A large message\nDate: Thu, 4 Jul 2013 09:05:03 +0000\n\n");
    const QByteArray lines = QByteArray("The quick brown fox jumps over the lazy dog, line after line of it.\n").repeated(1000);
    while (out.size() < megabytes << 20)
        out.write(lines);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QList<qint64> sizes;
    for (int i = 1; i < argc; ++i)
        sizes << std::max<qint64>(1, QByteArray(argv[i]).toLongLong());
    if (sizes.isEmpty())
        sizes = {1, 20, 200};
    QTemporaryDir temp;
    if (!temp.isValid())
        return 1;
    std::printf("peak resident memory at start: %.1f MB\n", peakResidentKiB() / 1024.0);
    for (const qint64 megabytes : sizes) {
        const QString message = temp.filePath(QStringLiteral("mail/Large.mbox/%1.eml").arg(megabytes));
        QDir().mkpath(temp.filePath(QStringLiteral("mail/Large.mbox")));
        if (!writeMessage(message, megabytes))
            return 1;
        QElapsedTimer timer;
        timer.start();
        const FallbackOutcome outcome = TextFallbackPdf().writeEMLX(message, temp.filePath(QStringLiteral("WQ2")), {});
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        std::printf("%lld MB message: %s in %.2f s, peak resident memory %.1f MB\n", static_cast<long long>(megabytes),
                    outcome.kind == FallbackOutcome::Kind::Written ? "fallback PDF written" : "no fallback PDF", seconds,
                    peakResidentKiB() / 1024.0);
        QFile::remove(message);
    }
    return 0;
}
