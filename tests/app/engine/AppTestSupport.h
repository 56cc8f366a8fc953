#pragma once
// Helpers of the engine's tests: a private home and settings folder per test, generated message
// trees, a recording progress sink, and waiting for runs while the main thread serves them.

#include "QuillmoorSettings.h"
#include "RenderEmailFolders.h"
#include "RunQueue.h"
#include "TextFallbackPdf.h"
#include "UserDefaults.h"
#include "VantorelJob.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>

namespace apptest {

using testsupport::buildDir;
using testsupport::fileListIn;
using testsupport::filesUnder;
using testsupport::logIn;
using testsupport::logLines;
using testsupport::pdfsUnder;
using testsupport::pdfText;
using testsupport::readFile;
using testsupport::readLines;
using testsupport::vantorelPath;
using testsupport::writeFile;

inline QString standinPath() { return buildDir() + "/tests/standin_renderer"; }

// A small plain-text message. Messages of one folder differ by their subject and date.
inline QByteArray messageText(const QString &subject, int index)
{
    const int day = 1 + index % 28;
    const int minute = index % 60;
    return "From: Ann Lee <ann@example.com>\r\nTo: Bob <bob@example.com>\r\nSubject: " + subject.toUtf8()
        + "\r\nDate: " + QByteArray::number(day) + " Jul 2013 09:" + QByteArray::number(minute).rightJustified(2, '0')
        + ":03 +0000\r\nMessage-ID: <m" + QByteArray::number(index) + "@example.com>\r\n"
        + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHello Bob, message "
        + QByteArray::number(index) + ".\r\n";
}

// An .emlx file: the message's byte count on a line, the message, then a property-list trailer.
inline QByteArray emlxText(const QByteArray &message)
{
    return QByteArray::number(message.size()) + "\n" + message
        + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
          "<key>flags</key><integer>8590195713</integer></dict></plist>\n";
}

// Writes count messages "<stem> <i>" into folder as "<i>.<extension>"; returns their paths.
inline QStringList makeMessages(const QString &folder, int count, const QString &stem,
                                const QString &extension = "eml", int first = 0)
{
    QStringList paths;
    for (int i = first; i < first + count; ++i) {
        const QString path = QString("%1/%2.%3").arg(folder).arg(i, 4, 10, QChar('0')).arg(extension);
        const QByteArray message = messageText(QString("%1 %2").arg(stem).arg(i), i);
        writeFile(path, extension == "emlx" ? emlxText(message) : message);
        paths << path;
    }
    return paths;
}

// The reports of the runs, as the application delegate receives them on the main thread.
class RecordingSink
{
public:
    void watch(RunQueue &runs)
    {
        QObject::connect(&runs, &RunQueue::progressFromEmailRendering, &runs, [this](const QString &text) { texts << text; });
        QObject::connect(&runs, &RunQueue::progressAmountFromEmailRendering, &runs,
                         [this](const RunProgress &a) { amounts << a; });
        QObject::connect(&runs, &RunQueue::runEnded, &runs, [this] {
            ++ended;
            endedAfterTexts << texts.size();
        });
    }
    QStringList texts;
    QList<RunProgress> amounts;
    int ended = 0;
    // How many texts had arrived when each run ended.
    QList<qsizetype> endedAfterTexts;
};

// Serves the main thread until cond holds or timeoutMs pass; true when it held.
template<typename Cond>
bool serveMainThreadUntil(Cond cond, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    QCoreApplication::processEvents();
    return true;
}

// Waits until the run queue is empty, serving the main thread meanwhile.
inline bool waitForRunQueue(RunQueue &runs, int timeoutMs = 240000)
{
    return serveMainThreadUntil([&runs] { return runs.opQ().operationCount() == 0; }, timeoutMs);
}

// Every test of the engine: its own home, caches and settings; its own runs with the real
// fallback writer and a recording sink; the standard settings domain of Quillmoor.
class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        testsupport::useEnvironmentUnder(root.path());
        for (const char *var : {"STANDIN_RECORD", "STANDIN_KILL", "STANDIN_FAIL", "STANDIN_SLEEP", "STANDIN_EXEC", "STANDIN_FAIL_BATCH",
                                "STANDIN_TALLY", "STANDIN_HANG", "STANDIN_WAIT_FOR", "STANDIN_REMOVE", "STANDIN_RUN"})
            qunsetenv(var);
        platform::UserDefaults::setStandardDomain(QuillmoorSettings::kDomain);
        QuillmoorSettings::clearCachedExcludeFolders();
        runs.setRendererPath(vantorelPath());
        runs.setFallbackWriter(std::make_shared<TextFallbackPdf>());
        sink.watch(runs);
    }

    void TearDown() override
    {
        runs.cancelAllWait();
        waitForRunQueue();
        QuillmoorSettings::clearCachedExcludeFolders();
    }

    bool waitForRunQueue(int timeoutMs = 240000) { return apptest::waitForRunQueue(runs, timeoutMs); }

    QString home() const { return root.filePath("home"); }
    QString path(const QString &relative) const { return root.filePath(relative); }
    platform::UserDefaults &settings() const { return QuillmoorSettings::defaults(); }

    // Records every job the runs start into a file, then hands it to the real renderer (or,
    // when real is false, ends it at once with 0).
    QString recordJobs(bool real)
    {
        const QString record = root.filePath("jobs.txt");
        qputenv("STANDIN_RECORD", QFile::encodeName(record));
        if (real)
            qputenv("STANDIN_EXEC", QFile::encodeName(vantorelPath()));
        runs.setRendererPath(standinPath());
        return record;
    }

    // The recorded jobs (as the processes wrote them, which need not be launch order), sorted
    // by their first path.
    QStringList jobLines() const
    {
        QStringList lines = readLines(root.filePath("jobs.txt"));
        std::stable_sort(lines.begin(), lines.end(), [](const QString &a, const QString &b) {
            return a.section('\t', 1, 1) < b.section('\t', 1, 1);
        });
        return lines;
    }
    // Their message counts.
    QList<int> jobSizes() const
    {
        QList<int> sizes;
        for (const QString &line : jobLines())
            sizes << line.section('\t', 0, 0).toInt();
        return sizes;
    }

    QTemporaryDir root;
    RunQueue runs;
    RecordingSink sink;
};

} // namespace apptest
