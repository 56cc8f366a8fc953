/*
 * Hands out file thumbnails to the GUI thread at once, either a finished picture from a
 * cost-bounded in-memory cache or a placeholder, and queues the missing ones for a small thread
 * pool. Each request is keyed by size bucket and path, and is tracked in a pending set so a file
 * is asked for only once while it waits or runs. Workers try the shared on-disk cache first, then
 * make the picture, and post the result back to the main thread. There finished() fills in icons
 * for folders and failures, caches the image, emits thumbnailReady and starts the next jobs.
 */
#include "ThumbnailProvider.h"

#include "FilePreview.h"
#include "PdfHelperClient.h"
#include "ThumbnailCache.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace quillmoor {

namespace {

// The helper processes that draw PDF pages for every window of the process: PDFs from strangers
// are never parsed inside the application.
platform::PdfHelperPool &thumbnailHelpers()
{
    static platform::PdfHelperPool pool(2);
    return pool;
}

} // namespace

ThumbnailProvider::ThumbnailProvider(QObject *parent) : QObject(parent), m_cache(kMemoryLimit / 1024)
{
    // Half the ideal thread count, kept between 1 and 4: 12 hardware threads give 4, and 1 gives
    // 1.
    m_pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, 4));
    setPdfRenderer([](const QString &path, int edge) { return thumbnailHelpers().pdfThumbnail(path, edge); });
}

ThumbnailProvider::~ThumbnailProvider()
{
    m_queue.clear();
    // Blocks until running workers return; their results reach the main thread only through the
    // QPointer check, so a destroyed provider is skipped.
    m_pool.waitForDone();
}

QString ThumbnailProvider::keyOf(const QString &path, int bucket)
{
    // The bucket comes first so that finished() can read it back before the first ':', even when
    // the path itself holds colons: "256:/a:b.pdf" yields 256.
    return QString::number(bucket) + QLatin1Char(':') + path;
}

QImage ThumbnailProvider::cachedThumbnail(const QString &path, int edge) const
{
    const QImage *image = m_cache.object(keyOf(path, platform::ThumbnailCache::bucketFor(edge)));
    return image ? *image : QImage();
}

QImage ThumbnailProvider::thumbnail(const QString &path, int edge)
{
    const int bucket = platform::ThumbnailCache::bucketFor(edge);
    const QString key = keyOf(path, bucket);
    if (const QImage *image = m_cache.object(key))
        return *image;
    // Drops the request when it is already queued or running, so repeated paints of the same cell
    // queue it only once.
    if (!m_pending.contains(key)) {
        m_pending.insert(key);
        m_queue.append({path, bucket});
        while (m_queue.size() > kMaxQueued)
            m_pending.remove(keyOf(m_queue.front().path, m_queue.front().bucket)), m_queue.pop_front();
        startWaiting();
    }
    return placeholder(bucket);
}

QImage ThumbnailProvider::placeholder(int bucket)
{
    auto found = m_placeholders.constFind(bucket);
    if (found != m_placeholders.constEnd())
        return *found;
    QImage image(bucket, bucket, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setPen(QColor(0, 0, 0, 40));
    p.setBrush(QColor(255, 255, 255, 160));
    // A card 60% wide and 80% tall, centred horizontally: for bucket 128 it sits at (25.6, 12.8)
    // with size 76.8 x 102.4.
    p.drawRoundedRect(QRectF(bucket * 0.2, bucket * 0.1, bucket * 0.6, bucket * 0.8), bucket * 0.04, bucket * 0.04);
    p.end();
    m_placeholders.insert(bucket, image);
    return image;
}

void ThumbnailProvider::startWaiting()
{
    // Keeps at most maxThreadCount jobs in flight; finished() decrements m_running and calls this
    // again to fill the freed slot.
    while (m_running < m_pool.maxThreadCount() && !m_queue.isEmpty()) {
        // The newest request first: the cells the user looks at now.
        const Request request = m_queue.takeLast();
        ++m_running;
        QPointer<ThumbnailProvider> self(this);
        // A copy of the shared pointer, so the worker keeps the renderer alive even if
        // setPdfRenderer replaces it meanwhile.
        const auto renderer = m_pdfRenderer;
        m_pool.start([self, request, renderer]() {
            Made made;
            if (QFileInfo(request.path).isDir()) {
                made.image = {}; // drawn on the main thread: icon themes are not for workers
            } else {
                made.image = platform::ThumbnailCache::lookup(request.path, request.bucket);
                if (made.image.isNull())
                    made = makeThumbnail(request.path, request.bucket, renderer.get());
                // Only pictures made from the file's content are written to the shared cache,
                // never the type-icon fallback.
                if (made.storable)
                    platform::ThumbnailCache::store(request.path, request.bucket, made.image);
            }
            const QString key = keyOf(request.path, request.bucket);
            // Posted to the application object, which lives on the main thread, so finished() and
            // every member it touches run there.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [self, key, request, image = made.image]() {
                if (self)
                    self->finished(key, request.path, image);
            }, Qt::QueuedConnection);
        });
    }
}

void ThumbnailProvider::finished(const QString &key, const QString &path, const QImage &made)
{
    --m_running;
    m_pending.remove(key);
    QImage image = made;
    const int bucket = key.section(QLatin1Char(':'), 0, 0).toInt();
    // A null image comes from folders; other null results fall back to the file-type icon.
    if (image.isNull()) {
        // Folders, and anything that went wrong: the icon of the type.
        QIcon icon = QFileInfo(path).isDir() ? QIcon::fromTheme(QStringLiteral("folder")) : QIcon();
        if (!icon.isNull())
            image = icon.pixmap(bucket, bucket).toImage();
        if (image.isNull() && QFileInfo(path).isDir())
            image = drawnFolderIcon(bucket);
        if (image.isNull())
            image = platform::fileTypeIcon(path, QSize(bucket, bucket));
    }
    // Cost is counted in KiB to match the limit set in the constructor: a 128 x 128 ARGB32 image
    // of 65536 bytes costs 64, and every entry costs at least 1.
    m_cache.insert(key, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes() / 1024));
    emit thumbnailReady(path);
    startWaiting();
}

QImage ThumbnailProvider::drawnFolderIcon(int edge)
{
    QImage image(edge, edge, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal e = edge;
    const QColor back(0x6a, 0x9f, 0xd4), front(0x8c, 0xbb, 0xe8), line(0x3d, 0x6f, 0xa3);
    p.setPen(QPen(line, std::max(1.0, e / 96)));
    // The back with its tab, then the front panel.
    QPainterPath tab;
    tab.moveTo(e * 0.08, e * 0.22);
    tab.lineTo(e * 0.38, e * 0.22);
    tab.lineTo(e * 0.45, e * 0.29);
    tab.lineTo(e * 0.92, e * 0.29);
    tab.lineTo(e * 0.92, e * 0.82);
    tab.lineTo(e * 0.08, e * 0.82);
    tab.closeSubpath();
    p.setBrush(back);
    p.drawPath(tab);
    p.setBrush(front);
    p.drawRoundedRect(QRectF(e * 0.08, e * 0.36, e * 0.84, e * 0.46), e * 0.03, e * 0.03);
    p.end();
    return image;
}

ThumbnailProvider::Made ThumbnailProvider::makeThumbnail(const QString &path, int bucket, const PdfRenderer *pdfRenderer)
{
    Made made;
    const QSize box(bucket, bucket);
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(path);
    if (type.inherits(QStringLiteral("application/pdf"))) {
        // A PDF that failed once is not sent to the renderer again; a null or empty renderer
        // leaves the type icon.
        if (pdfRenderer && *pdfRenderer && !platform::ThumbnailCache::hasFailed(path)) {
            made.image = (*pdfRenderer)(path, bucket);
            if (made.image.isNull())
                platform::ThumbnailCache::markFailed(path);
            made.storable = !made.image.isNull();
        }
    } else if (type.name().startsWith(QLatin1String("image/"))) {
        const platform::FilePreview preview = platform::filePreview(path, box, false);
        made.image = preview.image;
        made.storable = !made.image.isNull();
    }
    if (made.image.isNull())
        made.image = platform::fileTypeIcon(path, box);
    return made;
}

void ThumbnailProvider::waitForIdle()
{
    QElapsedTimer timer;
    timer.start();
    // processEvents is needed because results arrive as queued calls that lower m_running; the
    // loop gives up after 60 seconds.
    while ((m_running > 0 || !m_queue.isEmpty()) && timer.elapsed() < 60000) {
        m_pool.waitForDone(50);
        QCoreApplication::processEvents();
    }
}

} // namespace quillmoor
