#pragma once
// Thumbnails of the files a search window shows, made off the GUI thread and only when a cell
// asks for one (so only for cells being drawn). PDF documents show their first page, made by a
// renderer outside this process; pictures are scaled; other files show the icon of their type;
// folders a folder icon. Made thumbnails are kept in memory (a bounded cache) and in the
// desktop's shared thumbnail cache.
//
// Lives on the main thread.

#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QThreadPool>

#include <functional>
#include <memory>

namespace quillmoor {

class ThumbnailProvider : public QObject
{
    Q_OBJECT
public:
    // Makes a PDF document's first-page picture fitting `edge` pixels, or a null image when it
    // cannot. Called on worker threads.
    using PdfRenderer = std::function<QImage(const QString &path, int edge)>;

    // Memory cache limit in bytes.
    static constexpr qsizetype kMemoryLimit = 96 * 1024 * 1024;
    // Requests waiting beyond this many: the oldest are dropped (cells scrolled out of sight ask
    // again when they are drawn again).
    static constexpr int kMaxQueued = 128;

    explicit ThumbnailProvider(QObject *parent = nullptr);
    ~ThumbnailProvider() override;

    void setPdfRenderer(PdfRenderer renderer) { m_pdfRenderer = std::make_shared<PdfRenderer>(std::move(renderer)); }

    // The thumbnail of the file for the edge when it is ready (its size class, to be scaled by the
    // caller); otherwise a stand-in picture, and a request is queued: thumbnailReady follows.
    QImage thumbnail(const QString &path, int edge);
    // Only the ready thumbnail; null when none.
    QImage cachedThumbnail(const QString &path, int edge) const;

    // Number of thumbnails kept in memory, and their bytes.
    int cachedCount() const { return int(m_cache.count()); }
    qsizetype cachedBytes() const { return m_cache.totalCost(); }

    // Waits until every queued request is done (for tests and benchmarks).
    void waitForIdle();

    // What a worker makes for a file: the picture and whether the shared cache may keep it.
    struct Made
    {
        QImage image;
        bool storable = false;
    };
    // A folder drawn at the edge, for desktops without an icon theme.
    static QImage drawnFolderIcon(int edge);
    static Made makeThumbnail(const QString &path, int bucket, const PdfRenderer *pdfRenderer);

signals:
    void thumbnailReady(const QString &path);

private:
    struct Request
    {
        QString path;
        int bucket;
    };
    static QString keyOf(const QString &path, int bucket);
    void startWaiting();
    void finished(const QString &key, const QString &path, const QImage &image);
    QImage placeholder(int bucket);

    QCache<QString, QImage> m_cache;
    QSet<QString> m_pending;
    QList<Request> m_queue;
    int m_running = 0;
    QThreadPool m_pool;
    std::shared_ptr<PdfRenderer> m_pdfRenderer;
    QHash<int, QImage> m_placeholders;
};

} // namespace quillmoor
