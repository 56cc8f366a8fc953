// Speed, memory and robustness of Quillmoor's archiving run (not run by CI).
//
//   bench_run throughput [messages=2000]
//       A folder run over generated messages with the real renderer: messages per second, against
//       the same messages rendered by 8 vantorel processes started side by side by hand.
//   bench_run walk [files=200000]
//       The count and the walk alone over generated message files, with a stand-in renderer that
//       exits at once: seconds and the peak memory of this process.
//   bench_run sigkill [messages=300]
//       A folder run killed with SIGKILL in its middle, then a new run over the same sources:
//       every message must end with exactly one valid PDF, none empty or half-written.
//
// Every benchmark has its own home, cache and settings folders under a temporary folder.

#include "QuillmoorSettings.h"
#include "RenderEmailFolders.h"
#include "RunQueue.h"
#include "UserDefaults.h"
#include "VantorelJob.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::pdfsUnder;

namespace {

// The build folder is the parent of the folder holding this executable, and the renderer is looked
// for at renderer/vantorel inside it.
QString buildDir() { return QFileInfo(QCoreApplication::applicationDirPath() + "/..").absoluteFilePath(); }
QString vantorelPath() { return buildDir() + "/renderer/vantorel"; }
// A renderer that exits with 0 at once, loading nothing.
QString standinPath() { return QStringLiteral("/bin/true"); }

// Each benchmark calls this first with its own temporary root, before the run queue is given a
// renderer or any work.
void setUpEnvironment(const QString &root)
{
    testsupport::useEnvironmentUnder(root);
    platform::UserDefaults::setStandardDomain(QuillmoorSettings::kDomain);
}

// The subject and Message-ID carry i, and so does the time of day; e.g. i = 75 gives day 1 + 75 %
// 28 = 20 and time 09:15:01. sigkill later looks for "Message <i>" in the PDF names.
QByteArray message(int i)
{
    return "From: Ann Lee <ann@example.com>\r\nTo: Bob <bob@example.com>\r\nSubject: Message "
        + QByteArray::number(i) + "\r\nDate: " + QByteArray::number(1 + i % 28) + " Jul 2013 09:"
        + QByteArray::number(i % 60).rightJustified(2, '0') + ":" + QByteArray::number(i / 60 % 60).rightJustified(2, '0')
        + " +0000\r\nMessage-ID: <m" + QByteArray::number(i) + "@example.com>\r\nMIME-Version: 1.0\r\n"
          "Content-Type: text/plain; charset=utf-8\r\n\r\nHello Bob,\r\nthis is message "
        + QByteArray::number(i) + ".\r\n";
}

// Writes the messages with plain system calls (the generator must not weigh on the memory).
QStringList generate(const QString &folder, int count, int perFolder)
{
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        // Messages are grouped perFolder to a folder, numbered with 4 zero-padded digits; e.g.
        // with perFolder 1000, i = 2345 becomes Box0002.mbox/Messages/002345.eml. The folder is
        // made only for the first message of its group.
        const QString dir = QString("%1/Box%2.mbox/Messages").arg(folder).arg(i / perFolder, 4, 10, QChar('0'));
        if (i % perFolder == 0)
            QDir().mkpath(dir);
        const QString path = QString("%1/%2.eml").arg(dir).arg(i, 6, 10, QChar('0'));
        const QByteArray bytes = message(i);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A failed open or write is ignored and the path is listed anyway, so the returned list
        // always has count entries.
        if (fd >= 0) {
            (void)!::write(fd, bytes.constData(), size_t(bytes.size()));
            ::close(fd);
        }
        paths << path;
    }
    return paths;
}

double cpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    // User plus system CPU time of this process; seconds and microseconds are summed separately.
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double loadAverage()
{
    double load[1] = {0};
    // Returns the one-minute load average, or -1 when getloadavg reports nothing.
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

// The runs of this benchmark program.
RunQueue &runs()
{
    // Allocated on the heap and never deleted, so the queue is not destroyed at exit.
    static RunQueue *queue = new RunQueue; // lives with the program
    return *queue;
}

// Each round pumps events for up to 20 ms and then sleeps 5 ms, so the run's queued work and
// signals are served on this thread. Returns false once timeoutMs has passed with operations still
// queued.
bool runQueueEmptyAfterServing(int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (runs().opQ().operationCount() > 0) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

double folderRun(const QStringList &folders, const QString &dest)
{
    QElapsedTimer t;
    t.start();
    runs().render(folders, dest, true);
    // The wait may last a day and its result is ignored, so the returned seconds run from the
    // start of render to the moment the queue empties.
    runQueueEmptyAfterServing(24 * 3600 * 1000);
    return t.elapsed() / 1000.0;
}

int throughput(int messages)
{
    QTemporaryDir root;
    setUpEnvironment(root.path());
    const QString mail = root.filePath("mail");
    // With perFolder equal to messages, every message lands in the single folder Box0000.mbox.
    const QStringList paths = generate(mail, messages, messages);
    runs().setRendererPath(vantorelPath());

    const double runSeconds = folderRun({mail}, root.filePath("run/WQ2"));
    const int runPdfs = int(pdfsUnder(root.filePath("run/WQ2")).size());

    // By hand: 8 processes side by side, each with an eighth of the messages.
    const int lanes = 8;
    QElapsedTimer t;
    t.start();
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int lane = 0; lane < lanes; ++lane) {
        QStringList part;
        // Lane k takes messages k, k+8, k+16 and so on; e.g. 2000 messages give 250 to each lane.
        for (int i = lane; i < paths.size(); i += lanes)
            part << paths[i];
        // All lanes share hand/WQ2, kept apart from the folder run's run/WQ2, so each PDF count
        // covers only one method.
        const QVariantMap job{{"emlFiles", part}, {"destinationFolder", root.filePath("hand/WQ2")},
                              {"skipDuplicates", true}, {"useDestinationAsIs", false},
                              {"useDestinationAsIsYearMonth", false}};
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->setStandardOutputFile(QProcess::nullDevice());
        p->start(vantorelPath(), {*RenderEmailFolders::base64FromDictionary(job)});
        processes.push_back(std::move(p));
    }
    // waitForFinished(-1) waits with no timeout, so the hand timing ends only when the slowest
    // lane is done.
    for (auto &p : processes)
        p->waitForFinished(-1);
    const double handSeconds = t.elapsed() / 1000.0;
    const int handPdfs = int(pdfsUnder(root.filePath("hand/WQ2")).size());

    std::printf("folder run: %d messages, %d PDFs in %.1f s: %.2f messages/s\n", messages, runPdfs, runSeconds,
                messages / runSeconds);
    std::printf("by hand (8 vantorel side by side): %d PDFs in %.1f s: %.2f messages/s\n", handPdfs, handSeconds,
                messages / handSeconds);
    // A figure below 100 % means the folder run took less time than the 8 hand-started processes.
    std::printf("run / by hand: %.1f %% of the time; load average %.1f\n", 100.0 * runSeconds / handSeconds,
                loadAverage());
    return 0;
}

// ru_maxrss is read as KiB, and the reports divide it by 1024 to get MB.
long peakKiB()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Notes when the count ended (the first report with every file counted and none scanned).
class PhaseSink
{
public:
    // context_ owns the connection, so the connection is dropped when the sink is destroyed and
    // the lambda never reaches a destroyed this.
    explicit PhaseSink(int64_t files) : files_(files)
    {
        clock.start();
        QObject::connect(&runs(), &RunQueue::progressAmountFromEmailRendering, &context_, [this](const RunProgress &a) {
            // Only the first matching report is recorded; if none arrives, countEnded stays at -1
            // and is printed as -1.00.
            if (countEnded < 0 && a.numberToDo == files_ && a.numberScanned == 0)
                countEnded = clock.elapsed() / 1000.0;
        });
    }
    QElapsedTimer clock;
    double countEnded = -1;

private:
    int64_t files_;
    QObject context_;
};

int walk(int files)
{
    QTemporaryDir root;
    setUpEnvironment(root.path());
    const QString mail = root.filePath("mail");
    // With 1000 files per folder, 200000 files fill 200 folders, Box0000 to Box0199.
    generate(mail, files, 1000);
    // The peak is read after the files are generated, so the "before" figure already includes the
    // generator's memory.
    const long before = peakKiB();
    runs().setRendererPath(standinPath());
    PhaseSink sink(files);
    const double cpuBefore = cpuSeconds();
    const double seconds = folderRun({mail}, root.filePath("run/WQ2"));
    const double cpu = cpuSeconds() - cpuBefore;
    // The job count printed is files / 100 rounded up: 200000 files give 2000 jobs, and 201 files
    // give 3.
    std::printf("count and walk of %d message files (renderer: /bin/true, %d jobs): %.2f s, of which the count %.2f s\n",
                files, (files + 99) / 100, seconds, sink.countEnded);
    std::printf("processor time of this process during the run: %.2f s; load average %.1f\n", cpu, loadAverage());
    std::printf("peak memory of this process: %.1f MB (%.1f MB before the run)\n", peakKiB() / 1024.0,
                before / 1024.0);
    return 0;
}

// Body of the child started by sigkill through --child-run: it renders with the real renderer and
// returns 0 however the run ends.
int childRun(const QString &source, const QString &dest)
{
    runs().setRendererPath(vantorelPath());
    folderRun({source}, dest);
    return 0;
}

int sigkill(int messages)
{
    QTemporaryDir root;
    setUpEnvironment(root.path());
    const QString mail = root.filePath("mail");
    const QString dest = root.filePath("dest/WQ2");
    generate(mail, messages, messages);
    auto start = [&] {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->setStandardOutputFile(QProcess::nullDevice());
        p->start(QCoreApplication::applicationFilePath(), {"--child-run", mail, dest});
        return p;
    };
    auto first = start();
    QElapsedTimer t;
    t.start();
    // The first run is killed once a third of the messages have PDFs, or after 10 minutes; e.g.
    // with 300 messages, at 100 PDFs.
    while (pdfsUnder(dest).size() < messages / 3 && t.elapsed() < 600000)
        QThread::msleep(50);
    const int atKill = int(pdfsUnder(dest).size());
    ::kill(pid_t(first->processId()), SIGKILL);
    first->waitForFinished(-1);
    // The pause lets the renderers end, so afterKill also counts PDFs they finished after the
    // kill.
    QThread::sleep(3); // the renderers end with their parent
    const int afterKill = int(pdfsUnder(dest).size());

    // The second run uses the same sources and destination; for each message to end with one PDF,
    // it has to leave the finished ones alone.
    auto second = start();
    second->waitForFinished(-1);

    QStringList pdfs = pdfsUnder(dest);
    int empty = 0, invalid = 0, duplicates = 0, missing = 0;
    QMap<int, int> perMessage;
    for (const QString &pdf : pdfs) {
        if (QFileInfo(pdf).size() == 0)
            ++empty;
        QProcess check;
        check.start("pdfinfo", {pdf});
        check.waitForFinished(-1);
        // A nonzero exit of pdfinfo counts the file as not valid.
        if (check.exitCode() != 0)
            ++invalid;
        const QString name = QFileInfo(pdf).completeBaseName();
        // The number is taken from the text after "Message " up to the next space; e.g. "Message
        // 42 x" counts for message 42. A name without it counts for no message.
        const int at = name.indexOf("Message ");
        if (at >= 0)
            ++perMessage[name.mid(at + 8).section(' ', 0, 0).toInt()];
    }
    for (int i = 0; i < messages; ++i) {
        if (perMessage.value(i) == 0)
            ++missing;
        else if (perMessage.value(i) > 1)
            ++duplicates;
    }
    // Leftover .part files are only reported; they do not change the exit code.
    QDirIterator parts(dest, {"*.part"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int partials = 0;
    while (parts.hasNext()) {
        parts.next();
        ++partials;
    }
    std::printf("killed at %d PDFs (%d after the renderers ended); after the new run: %d PDFs for %d messages\n",
                atKill, afterKill, int(pdfs.size()), messages);
    std::printf("missing %d, duplicates %d, zero-byte %d, not valid PDF %d, unfinished hidden .part files %d\n",
                missing, duplicates, empty, invalid, partials);
    // Exit 1 if any message is missing or duplicated, or any PDF is zero-byte or not valid.
    return missing + duplicates + empty + invalid == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // Without a display, the offscreen platform lets QApplication start; a value that is already
    // set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Line buffering makes each result line appear at once, even when output is piped.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    // The child mode is checked first, because it is how sigkill's processes enter this program
    // again.
    if (mode == "--child-run")
        return childRun(args.value(2), args.value(3));
    if (mode == "throughput")
        return throughput(args.value(2, "2000").toInt());
    if (mode == "walk")
        return walk(args.value(2, "200000").toInt());
    if (mode == "sigkill")
        return sigkill(args.value(2, "300").toInt());
    std::fprintf(stderr, "usage: bench_run throughput|walk|sigkill [count]\n");
    return 2;
}
