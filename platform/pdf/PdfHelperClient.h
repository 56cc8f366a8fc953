#pragma once
// The PDF helper process, seen from the application: PDFs, some of them from strangers, are
// parsed in `quillmoor-pdf-helper`, so that a PDF that crashes or hangs the parser costs one
// helper process and never the application.
//
// Protocol: one JSON object per line in each direction (UTF-8, compact). Requests carry an
// "id" (echoed in the answer), a "command" and its arguments; every answer carries "id" and
// "ok" (true, or false with an "error" text). Commands so far:
//
//   {"id":1,"command":"text","path":"/a/b.pdf"}
//     -> {"id":1,"ok":true,"info":{"Title":..,"Subject":..,"Author":..,"Keywords":..,"Creator":..},
//         "text":"..."}      document information (texts, present ones only) and the page text
//   {"id":2,"command":"thumbnail","path":"/a/b.pdf","size":256,"page":0}
//     -> {"id":2,"ok":true,"pages":3,"png":"<base64>"}   the page (first by default) drawn to
//         fit a square of size pixels (1 to 2048), as a PNG
//   {"id":3,"command":"ping"} -> {"id":3,"ok":true}
//
// An unknown command is answered with ok false and the error "unknown command", so commands
// can be added to the helper without changing the client.
//
// A client owns one helper process, started on first use and started again after it died. Each
// request has a time limit: a helper that does not answer in time is killed, and the request
// fails. Calls are synchronous and serialised (one request at a time per client); use a
// PdfHelperPool for parallel work.

#include <QImage>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

class PdfHelperClient
{
public:
    // The helper executable: $QUILLMOOR_PDF_HELPER when set, else "quillmoor-pdf-helper" beside
    // the application's executable, else the one of the build tree.
    static QString helperProgram();

    explicit PdfHelperClient(const QString &program = helperProgram());
    ~PdfHelperClient();
    PdfHelperClient(const PdfHelperClient &) = delete;
    PdfHelperClient &operator=(const PdfHelperClient &) = delete;

    static constexpr int kDefaultTimeoutMs = 20000;

    // Sends a request (its "id" is set here) and returns the answer, or none when the helper
    // could not be started, died, answered garbage or ran out of time (it is then restarted
    // for the next request). *error tells which.
    std::optional<QJsonObject> request(QJsonObject request, int timeoutMs = kDefaultTimeoutMs,
                                       QString *error = nullptr);

    // The "text" command: the document information and text of a PDF, or none.
    struct PdfContent
    {
        QVariantMap info;   // Title, Subject, Author, Creator: QString; Keywords: QStringList
        QString text;
    };
    std::optional<PdfContent> pdfContent(const QString &path, int timeoutMs = kDefaultTimeoutMs,
                                         QString *error = nullptr);

    // The "thumbnail" command: a page of a PDF drawn to fit size x size pixels, or a null image.
    static constexpr int kThumbnailTimeoutMs = 10000;
    QImage pdfThumbnail(const QString &path, int size, int page = 0, int timeoutMs = kThumbnailTimeoutMs,
                        QString *error = nullptr);
    // The picture of a "thumbnail" answer, checked against the size asked for.
    static QImage thumbnailFromAnswer(const QJsonObject &answer, int size);

    // How often the helper process was started so far.
    int starts() const;

private:
    bool start(QString *error);
    void stop();
    bool writeAll(const QByteArray &bytes);
    // Reads up to a newline within the deadline; false on end of file, error or time-out.
    bool readLine(QByteArray *line, qint64 deadlineMs, bool *timedOut);

    mutable QMutex m_mutex;
    QString m_program;
    int m_pid = -1;
    int m_in = -1;    // the helper's standard input
    int m_out = -1;   // the helper's standard output
    QByteArray m_buffer;
    qint64 m_nextId = 1;
    int m_starts = 0;
};

// A fixed number of clients for parallel extraction: pdfContent() runs on a free client.
class PdfHelperPool
{
public:
    explicit PdfHelperPool(int size, const QString &program = PdfHelperClient::helperProgram());
    ~PdfHelperPool();

    // A pool with one helper per processor, for the process.
    static PdfHelperPool &shared();

    std::optional<PdfHelperClient::PdfContent> pdfContent(const QString &path,
                                                          int timeoutMs = PdfHelperClient::kDefaultTimeoutMs);
    std::optional<QJsonObject> request(const QJsonObject &request,
                                       int timeoutMs = PdfHelperClient::kDefaultTimeoutMs);
    QImage pdfThumbnail(const QString &path, int size, int page = 0,
                        int timeoutMs = PdfHelperClient::kThumbnailTimeoutMs);

private:
    PdfHelperClient *acquire();
    void release(PdfHelperClient *client);

    std::vector<std::unique_ptr<PdfHelperClient>> m_clients;
    std::vector<PdfHelperClient *> m_free;
    std::mutex m_mutex;
    std::condition_variable m_available;
};

} // namespace platform
