// Mbox splitting: a generated mbox file of N messages (default 20000, about 2 KB each) is cut
// into .eml files. Prints the time, the throughput and the process's peak resident memory.
// Usage: bench_mbox_split [messages] [folder for the files, default a temporary one]

#include "MboxSplitter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 20000;
    QTemporaryDir temp(argc > 2 ? QString::fromLocal8Bit(argv[2]) + "/mboxbench-XXXXXX" : QString());
    if (!temp.isValid())
        return 1;

    const QString mbox = temp.filePath("big.mbox");
    {
        QFile out(mbox);
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        const QByteArray body = QByteArray("The quick brown fox jumps over the lazy dog. ").repeated(40) + "\n";
        for (int i = 0; i < count; ++i) {
            out.write("From sender" + QByteArray::number(i) + "@example.com Thu Jul  4 09:05:03 2013\n"
                      "From: Sender <sender@example.com>\nSubject: Message " + QByteArray::number(i)
                      + "\nDate: Thu, 4 Jul 2013 09:05:03 +0000\n\n" + body + ">From a quoted line\n\n");
        }
    }
    const double megabytes = double(QFileInfo(mbox).size()) / 1e6;
    const long before = peakResidentKiB();

    QElapsedTimer timer;
    timer.start();
    const QStringList files = MboxSplitter::createEmlFiles(mbox, temp.filePath("split"));
    const double seconds = double(timer.nsecsElapsed()) / 1e9;

    std::printf("mbox split: %d messages, %.1f MB in %.2f s: %.0f messages/s, %.1f MB/s\n",
                int(files.size()), megabytes, seconds, double(files.size()) / seconds, megabytes / seconds);
    std::printf("peak resident memory: %.1f MB before the split, %.1f MB after\n", before / 1024.0,
                peakResidentKiB() / 1024.0);
    return files.size() == count ? 0 : 2;
}
