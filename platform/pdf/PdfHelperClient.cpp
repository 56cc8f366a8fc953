/*
 * Talks to a PDF helper process over two pipes carrying one JSON object per line. start() makes
 * the pipes, launches the helper with their ends as its standard input and output, and keeps the
 * write end and a non-blocking read end; stop() closes both and kills and reaps the helper.
 * request() holds the client's mutex for the whole exchange, starts the helper lazily, tags the
 * request with a fresh id and reads lines until the answer with that id arrives; any failure stops
 * the helper, so the next request starts a new one. PdfHelperPool hands fixed clients to callers
 * one at a time, blocking while all are busy.
 */
#include "PdfHelperClient.h"

#include "HelperProgram.h"

#include "ChildProcess.h"
#include "FileWriting.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>


namespace platform {

namespace {

constexpr const char *kHelperName = "quillmoor-pdf-helper";
// An answer line longer than this is garbage (the helper caps its text well below it).
constexpr qsizetype kMaxLine = 64 * 1024 * 1024;

// Milliseconds since the first call, on a monotonic clock; the static is initialised once even
// when threads race to the first call.
qint64 nowMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

} // namespace

QString PdfHelperClient::helperProgram()
{
    // A set environment variable wins over every other place, without any check that it is
    // executable.
    const QString fromEnvironment = qEnvironmentVariable("QUILLMOOR_PDF_HELPER");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
#ifdef QUILLMOOR_PDF_HELPER_BUILD_PATH
    return platform::helperProgramPath(kHelperName, QUILLMOOR_PDF_HELPER_BUILD_PATH);
#else
    return platform::helperProgramPath(kHelperName, nullptr);
#endif
}

PdfHelperClient::PdfHelperClient(const QString &program) : m_program(program) {}

PdfHelperClient::~PdfHelperClient()
{
    // Kills and reaps the helper, so no helper process outlives its client.
    QMutexLocker lock(&m_mutex);
    stop();
}

int PdfHelperClient::starts() const
{
    QMutexLocker lock(&m_mutex);
    return m_starts;
}

// Called from request() with m_mutex already held.
bool PdfHelperClient::start(QString *error)
{
    int toHelper[2], fromHelper[2];
    if (::pipe2(toHelper, O_CLOEXEC) != 0) {
        *error = QStringLiteral("pipe failed");
        return false;
    }
    if (::pipe2(fromHelper, O_CLOEXEC) != 0) {
        ::close(toHelper[0]);
        ::close(toHelper[1]);
        *error = QStringLiteral("pipe failed");
        return false;
    }
    platform::ChildOptions options;
    options.standardInput = toHelper[0];
    options.standardOutput = fromHelper[1];
    // Right after this the parent closes the helper's ends, so that the helper's death gives end
    // of file on m_out and EPIPE on m_in; otherwise the parent's own copies would keep the pipes
    // open.
    const platform::Child child = platform::startChild(m_program, {}, options);
    ::close(toHelper[0]);
    ::close(fromHelper[1]);
    if (!child.started()) {
        ::close(toHelper[1]);
        ::close(fromHelper[0]);
        *error = QStringLiteral("cannot start %1: %2").arg(m_program, QString::fromLocal8Bit(strerror(child.error)));
        return false;
    }
    // The pid descriptor is not used; the helper is tracked by pid and reaped with waitpid in
    // stop().
    if (child.pidfd >= 0)
        ::close(child.pidfd);
    m_pid = child.pid;
    m_in = toHelper[1];
    // m_out is made non-blocking so that a read after poll never waits past the deadline.
    m_out = fromHelper[0];
    ::fcntl(m_out, F_SETFL, ::fcntl(m_out, F_GETFL) | O_NONBLOCK);
    // Clears bytes left by an earlier helper so they are never taken for answers.
    m_buffer.clear();
    ++m_starts;
    return true;
}

void PdfHelperClient::stop()
{
    if (m_in >= 0)
        ::close(m_in);
    if (m_out >= 0)
        ::close(m_out);
    m_in = m_out = -1;
    // Calling stop() again, or before any start, does nothing, since the fields are already -1.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    m_pid = -1;
    m_buffer.clear();
}

bool PdfHelperClient::writeAll(const QByteArray &bytes)
{
    // MSG_NOSIGNAL does not apply to pipes; a dead reader gives EPIPE because SIGPIPE is
    // blocked around the writes.
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    // The old mask is restored below; the mask is per thread, so other threads still get SIGPIPE
    // as before.
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    const bool written = platform::writeAll(m_in, bytes);
    if (!written && errno == EPIPE) {
        // Take the pending SIGPIPE of this thread before unblocking.
        const timespec zero{0, 0};
        sigtimedwait(&pipeSet, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return written;
}

// The buffer may hold several lines: with "a\nb" the call returns "a" and keeps "b" for the next
// call.
bool PdfHelperClient::readLine(QByteArray *line, qint64 deadlineMs, bool *timedOut)
{
    *timedOut = false;
    for (;;) {
        const qsizetype newline = m_buffer.indexOf('\n');
        if (newline >= 0) {
            *line = m_buffer.left(newline);
            m_buffer.remove(0, newline + 1);
            return true;
        }
        // Bounds memory when the helper sends bytes without ever sending a newline.
        if (m_buffer.size() > kMaxLine)
            return false;
        const qint64 left = deadlineMs - nowMs();
        if (left <= 0) {
            *timedOut = true;
            return false;
        }
        pollfd p{m_out, POLLIN, 0};
        // Caps the poll wait at 1000000 ms so the conversion to int cannot overflow; the loop then
        // checks the deadline again.
        const int r = ::poll(&p, 1, int(std::min<qint64>(left, 1000000)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        // After a poll time-out the next pass finds no time left and reports timedOut.
        if (r == 0)
            continue;
        char chunk[65536];
        const ssize_t n = ::read(m_out, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;    // end of file: the helper died
        m_buffer.append(chunk, n);
    }
}

std::optional<QJsonObject> PdfHelperClient::request(QJsonObject request, int timeoutMs, QString *error)
{
    QMutexLocker lock(&m_mutex);
    QString localError;
    QString &why = error ? *error : localError;
    if (m_pid <= 0 && !start(&why))
        return std::nullopt;
    // Ids grow per client and are never reused, so an answer can be matched to its request.
    const qint64 id = m_nextId++;
    // JSON numbers are doubles; ids stay exact up to 2^53.
    request.insert(QStringLiteral("id"), double(id));
    const QByteArray bytes = QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
    // One deadline covers the write and every read of this request.
    const qint64 deadline = nowMs() + timeoutMs;
    if (!writeAll(bytes)) {
        why = QStringLiteral("the helper died");
        stop();
        return std::nullopt;
    }
    for (;;) {
        QByteArray line;
        bool timedOut = false;
        // After stop() the next request starts a new helper, which counts in starts().
        if (!readLine(&line, deadline, &timedOut)) {
            why = timedOut ? QStringLiteral("the helper ran out of time") : QStringLiteral("the helper died");
            stop();
            return std::nullopt;
        }
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &parseError);
        if (!doc.isObject()) {
            why = QStringLiteral("the helper answered garbage");
            stop();
            return std::nullopt;
        }
        const QJsonObject answer = doc.object();
        // An answer without an id reads as -1, which never matches, since ids start at 1.
        if (qint64(answer.value(QStringLiteral("id")).toDouble(-1)) != id)
            continue;    // the late answer of an earlier request
        return answer;
    }
}

// Null when ok is false, the PNG does not decode, or the picture exceeds size in either dimension:
// with size 256 a 300 by 200 picture is refused.
QImage PdfHelperClient::thumbnailFromAnswer(const QJsonObject &answer, int size)
{
    if (!answer.value(QStringLiteral("ok")).toBool())
        return {};
    const QByteArray png = QByteArray::fromBase64(answer.value(QStringLiteral("png")).toString().toLatin1());
    QImage image;
    if (!image.loadFromData(png, "PNG") || image.width() > size || image.height() > size)
        return {};
    return image;
}

QImage PdfHelperClient::pdfThumbnail(const QString &path, int size, int page, int timeoutMs, QString *error)
{
    const auto answer = request(QJsonObject{{QStringLiteral("command"), QStringLiteral("thumbnail")},
                                            {QStringLiteral("path"), path},
                                            {QStringLiteral("size"), size},
                                            {QStringLiteral("page"), page}},
                                timeoutMs, error);
    if (!answer)
        return {};
    // The error text is only taken when the helper answered ok false; thumbnailFromAnswer then
    // returns a null image.
    if (!answer->value(QStringLiteral("ok")).toBool() && error)
        *error = answer->value(QStringLiteral("error")).toString();
    return thumbnailFromAnswer(*answer, size);
}

std::optional<PdfHelperClient::PdfContent> PdfHelperClient::pdfContent(const QString &path, int timeoutMs,
                                                                       QString *error)
{
    const auto answer = request(QJsonObject{{QStringLiteral("command"), QStringLiteral("text")},
                                            {QStringLiteral("path"), path}},
                                timeoutMs, error);
    if (!answer)
        return std::nullopt;
    if (!answer->value(QStringLiteral("ok")).toBool()) {
        if (error)
            *error = answer->value(QStringLiteral("error")).toString();
        return std::nullopt;
    }
    PdfContent content;
    const QJsonObject info = answer->value(QStringLiteral("info")).toObject();
    // Only array and string values are kept; array entries that are not strings become empty
    // strings.
    for (auto it = info.begin(); it != info.end(); ++it) {
        if (it.value().isArray()) {
            QStringList list;
            for (const QJsonValue &v : it.value().toArray())
                list.append(v.toString());
            content.info.insert(it.key(), list);
        } else if (it.value().isString()) {
            content.info.insert(it.key(), it.value().toString());
        }
    }
    content.text = answer->value(QStringLiteral("text")).toString();
    return content;
}

// ---- Pool --------------------------------------------------------------------------------------

PdfHelperPool::PdfHelperPool(int size, const QString &program)
{
    // A size of zero or less still makes one client.
    for (int i = 0; i < std::max(1, size); ++i) {
        m_clients.push_back(std::make_unique<PdfHelperClient>(program));
        m_free.push_back(m_clients.back().get());
    }
}

PdfHelperPool::~PdfHelperPool() = default;

PdfHelperPool &PdfHelperPool::shared()
{
    // Made on first call and kept for the rest of the process.
    static PdfHelperPool pool(std::max(1, QThread::idealThreadCount()));
    return pool;
}

PdfHelperClient *PdfHelperPool::acquire()
{
    std::unique_lock lock(m_mutex);
    // Waits without any time limit until a client is free.
    m_available.wait(lock, [this] { return !m_free.empty(); });
    PdfHelperClient *client = m_free.back();
    m_free.pop_back();
    return client;
}

void PdfHelperPool::release(PdfHelperClient *client)
{
    {
        std::lock_guard lock(m_mutex);
        m_free.push_back(client);
    }
    // Notifies after the lock is released, so the woken thread does not block on it at once.
    m_available.notify_one();
}

QImage PdfHelperPool::pdfThumbnail(const QString &path, int size, int page, int timeoutMs)
{
    // The pool's lock is not held during the request, so up to one request per client runs in
    // parallel.
    PdfHelperClient *client = acquire();
    QImage image = client->pdfThumbnail(path, size, page, timeoutMs);
    release(client);
    return image;
}

std::optional<PdfHelperClient::PdfContent> PdfHelperPool::pdfContent(const QString &path, int timeoutMs, QString *error)
{
    PdfHelperClient *client = acquire();
    auto result = client->pdfContent(path, timeoutMs, error);
    release(client);
    return result;
}

std::optional<QJsonObject> PdfHelperPool::request(const QJsonObject &request, int timeoutMs)
{
    PdfHelperClient *client = acquire();
    // No error pointer is passed, so the reason for a failure is dropped.
    auto result = client->request(request, timeoutMs);
    release(client);
    return result;
}

} // namespace platform
