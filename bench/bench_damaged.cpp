// Memory and time of vantorel on damaged mail (not run by CI).
//
//   bench_damaged [messages=100] [folder]
//
// Jobs of `messages` messages, one vantorel each: the realistic messages of bench_vantorel,
// and messages damaged the way mail found in the wild is: single lines of 256 KiB to 2 MiB
// (text without a blank, HTML, a base64 body that lost its line breaks, a header field),
// header fields repeated hundreds of times, messages cut short anywhere (in a base64 body, at a
// boundary, inside the header), no Date and no Subject, stray bytes. For each job: the exit
// status, the time in all, the longest time one message took (between the moments consecutive
// messages were done: their PDF listed or their "Could not render" line written), and the peak
// resident memory of vantorel with all its engine processes, sampled every 50 ms.
//
// A third job holds a message with 40 frames that never load (refused: services of this machine
// and its network, files outside the message) and a plain message after it.
//
// As root, also a job of nine messages with 120 pictures each on servers that never answer and
// an ordinary message after them (runSilentServerJob): its time and memory as above, and whether
// the ordinary message's picture is still requested.
//
// Every run has its own home, cache and settings folders under a temporary folder; the messages
// are written into `folder` when one is given (and kept there), else into that temporary folder.

#include "BenchMessages.h"
#include "NetworkNamespaces.h"
#include "TestHttpServer.h"
#include "VantorelJob.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace bench;

namespace {

QByteArray letters(QRandomGenerator &random, qsizetype n)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/";
    QByteArray out(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        out[i] = kLetters[random.bounded(64)];
    return out;
}

QByteArray header(int i, bool withDateAndSubject = true)
{
    QByteArray h = "From: \"Damaged " + QByteArray::number(i) + "\" <sender" + QByteArray::number(i) + "@example.com>\r\n"
                   "To: Ann Lee <ann@example.com>\r\nMIME-Version: 1.0\r\nMessage-ID: <d" + QByteArray::number(i) + "@bench>\r\n";
    if (withDateAndSubject)
        h += "Subject: Damaged message " + QByteArray::number(i) + "\r\nDate: Tue, 3 Oct 2023 10:" + QByteArray::number(10 + i % 50)
            + ":00 +0200\r\n";
    return h;
}

// Message i of the damaged job.
QByteArray damagedMessage(int i, QRandomGenerator &random)
{
    const qsizetype longLine = (qsizetype(256) << 10) << random.bounded(4); // 256 KiB to 2 MiB
    switch (i % 10) {
    case 0: // one line of text without a blank
        return header(i) + "Content-Type: text/plain; charset=utf-8\r\n\r\nBefore the line\r\n" + letters(random, longLine)
            + "\r\nAfter the line\r\n";
    case 1: // HTML whose paragraph is one long word
        return header(i) + "Content-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>Before</p><p>"
            + letters(random, longLine) + "</p><p>After</p></body></html>\r\n";
    case 2: { // a base64 picture that lost its line breaks and its encoding header
        const QByteArray picture = pngOf(1200, 900, qRgb(30, 90, 160)).toBase64();
        return header(i) + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
                           "See the picture\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
            + picture.repeated(int(longLine / picture.size()) + 1).left(longLine) + "\r\n--b--\r\n";
    }
    case 3: { // header fields repeated hundreds of times
        QByteArray repeated;
        for (int k = 0; k < 400; ++k)
            repeated += "Received: from relay" + QByteArray::number(k) + ".example.net by mx.example.com; Tue, 3 Oct 2023 10:00:"
                + QByteArray::number(k % 60) + " +0200\r\n";
        for (int k = 0; k < 100; ++k)
            repeated += "To: person" + QByteArray::number(k) + "@example.org, other" + QByteArray::number(k) + "@example.org\r\n"
                + "Subject: Repeated subject " + QByteArray::number(k) + "\r\n";
        for (int k = 0; k < 30; ++k)
            repeated += "Content-Type: multipart/mixed; boundary=\"x" + QByteArray::number(k) + "\"\r\n";
        return header(i) + repeated + "\r\n--x29\r\nContent-Type: text/plain\r\n\r\nBody of many headers\r\n--x29--\r\n";
    }
    case 4:
    case 5: { // cut short anywhere
        const QByteArray whole = messageBytes(i);
        return whole.left(qsizetype(whole.size() * (0.2 + 0.7 * random.generateDouble())));
    }
    case 6: // cut inside the header
        return messageBytes(i).left(60 + random.bounded(120));
    case 7: { // no Date and no Subject, stray bytes
        QByteArray body = header(i, false) + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + QByteArray(kLorem).repeated(20);
        for (int k = 0; k < 20; ++k)
            body[header(i, false).size() + 45 + random.bounded(int(body.size()) - header(i, false).size() - 45)] =
                char(random.bounded(256));
        return body;
    }
    case 8: // a header field of one long line
        return header(i) + "References: " + letters(random, longLine) + "\r\nContent-Type: text/plain\r\n\r\nShort body\r\n";
    default: { // a long line of words and one without
        QByteArray words;
        while (words.size() < longLine)
            words += QByteArray(kLorem);
        return header(i) + "Content-Type: text/html; charset=utf-8\r\n\r\n<html><body><div>" + words + "</div><pre>"
            + letters(random, longLine / 2) + "</pre></body></html>\r\n";
    }
    }
}

// Writes the job of 40 never-loading frames into work: the message with the frames, then a plain
// one; answers their paths.
QStringList writeFramesJob(const QDir &work)
{
    QByteArray frames;
    for (int i = 0; i < 40; ++i) {
        const QByteArray n = QByteArray::number(i);
        const QByteArray sources[] = {"http://127.0.0.1:" + QByteArray::number(8000 + i) + "/frame.html",
                                      "http://10.0." + n + ".1/frame.html", "file:///etc/frame" + n + ".html"};
        frames += "<iframe name=\"frame" + n + "\" src=\"" + sources[i % 3] + "\"></iframe>\r\n";
    }
    const QString folder = work.filePath(QStringLiteral("mail/Frames.mbox/Messages"));
    QDir().mkpath(folder);
    const QString framed = folder + QStringLiteral("/frames.eml");
    const QString plain = folder + QStringLiteral("/plain.eml");
    for (const auto &[path, bytes] :
         {std::pair{framed, header(0) + "Content-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>Forty frames</p>\r\n"
                                + frames + "</body></html>\r\n"},
          std::pair{plain, messageBytes(1)}}) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
    return {framed, plain};
}

struct JobFigures
{
    int status = -1;
    double seconds = 0;
    double longestMessage = 0;
    int pdfs = 0;
    int failures = 0;
    double peakMb = 0;
};

// Runs one job (inside this machine's network namespace of `network`, when given).
JobFigures runJob(const QString &root, const QStringList &files, const testsupport::NetworkNamespaces *network = nullptr)
{
    const QString destination = root + "/archive";
    QProcess p;
    p.setProcessEnvironment(testsupport::environmentUnder(root));
    p.setStandardErrorFile(QProcess::nullDevice());
    JobFigures figures;
    QElapsedTimer clock;
    clock.start();
    if (network != nullptr) {
        const auto [launcher, arguments] = network->inThisMachine(vantorelPath(), {jobArgument(files, destination)});
        p.start(launcher, arguments);
    } else {
        p.start(vantorelPath(), {jobArgument(files, destination)});
    }
    p.waitForStarted();
    QByteArray out;
    int done = 0;
    double lastDone = 0;
    qint64 peakKb = 0;
    while (p.state() != QProcess::NotRunning) {
        p.waitForFinished(50);
        out += p.readAllStandardOutput();
        const int listed = int(testsupport::listedPaths(destination).size());
        const int now = int(out.count("Could not render")) + listed;
        const double t = double(clock.nsecsElapsed()) / 1e9;
        if (now > done) {
            figures.longestMessage = std::max(figures.longestMessage, t - lastDone);
            lastDone = t;
            done = now;
        }
        peakKb = std::max(peakKb, treeRssKb(p.processId()));
    }
    out += p.readAllStandardOutput();
    figures.seconds = double(clock.nsecsElapsed()) / 1e9;
    figures.longestMessage = std::max(figures.longestMessage, figures.seconds - lastDone);
    figures.status = p.exitCode();
    figures.pdfs = int(pdfsUnder(destination).size());
    figures.failures = int(out.count("Could not render"));
    figures.peakMb = double(peakKb) / 1024.0;
    return figures;
}

void print(const char *what, int count, const JobFigures &f)
{
    std::printf("%s: %d messages, exit %d, %d PDFs, %d Could not render lines, %.1f s in all, longest message %.1f s, "
                "peak memory %.0f MB\n",
                what, count, f.status, f.pdfs, f.failures, f.seconds, f.longestMessage, f.peakMb);
}

// The job of nine messages of 120 pictures each on servers that accept connections and never
// answer (eight of them: the engine opens at most six connections to one server, and up to 32
// in all), then an ordinary message with one picture on a server that answers. The servers
// stand on a public-looking address in network namespaces of the benchmark's own: root only.
void runSilentServerJob(const QString &root, const QDir &work)
{
    const testsupport::NetworkNamespaces network;
    if (!network.ready()) {
        std::printf("silent servers: skipped (%s)\n", testsupport::NetworkNamespaces::kWhatItNeeds);
        return;
    }
    using testsupport::TestHttpServer;
    std::vector<std::unique_ptr<TestHttpServer>> silent;
    for (int k = 0; k < 8; ++k) {
        TestHttpServer::Options never = TestHttpServer::Options::on("0.0.0.0", network.router());
        never.delayMs = -1;
        silent.push_back(std::make_unique<TestHttpServer>(never));
    }
    const TestHttpServer answering(TestHttpServer::Options::on("0.0.0.0", network.router()));
    const auto onTheInternet = [](const TestHttpServer &server, const QByteArray &path) {
        return "http://203.0.113.7:" + QByteArray::number(server.port()) + path;
    };
    QStringList files;
    for (int i = 0; i <= 9; ++i) {
        QByteArray body;
        if (i < 9) {
            body = "<p>Hostile message " + QByteArray::number(i) + "</p>";
            for (int j = 0; j < 120; ++j)
                body += "<img src=\"" + onTheInternet(*silent[size_t(j % 8)], "/m" + QByteArray::number(i) + "/p"
                                                                              + QByteArray::number(j) + ".png") + "\">";
        } else {
            body = "<p>" + QByteArray(kLorem) + "</p><img src=\"" + onTheInternet(answering, "/picture.png") + "\">";
        }
        const QString path = work.filePath(QStringLiteral("mail/Silent.mbox/Messages/%1.eml").arg(i));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(header(i) + "Content-Type: text/html; charset=utf-8\r\n\r\n<html><body>" + body + "</body></html>\r\n");
        files << path;
    }
    print("silent servers", int(files.size()), runJob(root, files, &network));
    std::printf("  the last message's picture was %s\n",
                answering.paths().contains(QStringLiteral("/picture.png")) ? "requested" : "never requested");
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 100;
    QTemporaryDir temporary;
    const QString kept = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const QDir work(kept.isEmpty() ? temporary.path() : kept);
    std::printf("vantorel: %s\n", qPrintable(vantorelPath()));

    QRandomGenerator random(20231003);
    QStringList clean, damaged;
    for (int i = 0; i < count; ++i) {
        for (auto [list, folder] : {std::pair{&clean, "Clean"}, std::pair{&damaged, "Damaged"}}) {
            const QString path = work.filePath(QStringLiteral("mail/%1.mbox/Messages/%2.eml").arg(folder).arg(i));
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(list == &clean ? messageBytes(i) : damagedMessage(i, random));
            *list << path;
        }
    }
    print("clean", count, runJob(temporary.filePath("clean"), clean));
    print("damaged", count, runJob(temporary.filePath("damaged"), damaged));
    print("40 never-loading frames, then a plain message", 2, runJob(temporary.filePath("frames"), writeFramesJob(work)));
    runSilentServerJob(temporary.filePath("silent"), work);
    return 0;
}
