/*
 * A tool window whose stacked widget holds a picture label, a read-only text view and a scroll
 * area of page labels. showFile() starts a new generation, mirrors it into an atomic shared with
 * page workers, and picks the page by MIME type. For a PDF, a pool thread asks the helper process
 * for one page after another and posts each answer to the GUI thread. There, addPage() drops
 * answers from an older generation.
 */
#include "QuickLookPanel.h"

#include "AccessibleRoles.h"
#include "ScreenFit.h"

#include "PdfHelperClient.h"
#include "ThumbnailProvider.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QThreadPool>
#include <QVBoxLayout>

namespace quillmoor {

QuickLookPanel::QuickLookPanel(ThumbnailProvider *thumbnails, QWidget *parent)
    : QWidget(parent, Qt::Tool)
    , m_thumbnails(thumbnails)
    , m_stack(new QStackedWidget(this))
    , m_image(new QLabel(this))
    , m_text(new QPlainTextEdit(this))
    , m_pagesArea(new QScrollArea(this))
    , m_pages(new QWidget)
    , m_pagesLayout(new QVBoxLayout(m_pages))
    , m_helper(std::make_shared<platform::PdfHelperClient>())
{
    AccessibleRoles::registerWindow(staticMetaObject.className(), QAccessible::Window);
    setWindowTitle(tr("Preview"));
    setAccessibleName(tr("Preview"));
    m_image->setAlignment(Qt::AlignCenter);
    m_image->setMinimumSize(200, 200);
    m_image->setAccessibleName(tr("Preview picture"));
    m_text->setReadOnly(true);
    m_text->setAccessibleName(tr("Preview text"));
    m_pagesLayout->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // m_pages was made without a parent; the scroll area takes it over here.
    m_pagesArea->setWidget(m_pages);
    m_pagesArea->setWidgetResizable(true);
    m_pagesArea->setAccessibleName(tr("Preview pages"));
    m_stack->addWidget(m_image);
    m_stack->addWidget(m_text);
    m_stack->addWidget(m_pagesArea);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);
    resize(720, 860);
    ScreenFit::keepOnScreen(this);
    connect(m_thumbnails, &ThumbnailProvider::thumbnailReady, this, [this](const QString &path) {
        // A late thumbnail is drawn only if it is for the shown path while the picture page is up;
        // text and PDF pages ignore it.
        if (path == m_path && m_stack->currentWidget() == m_image)
            refreshImage(path);
    });
}

// A shared generation of 0 stops a running worker after its current request, since live
// generations start at 1.
QuickLookPanel::~QuickLookPanel()
{
    *m_current = 0;
}

QString QuickLookPanel::shownKind() const
{
    if (m_path.isEmpty())
        return QStringLiteral("none");
    if (m_stack->currentWidget() == m_text)
        return QStringLiteral("text");
    return m_stack->currentWidget() == m_pagesArea ? QStringLiteral("pages") : QStringLiteral("image");
}

int QuickLookPanel::shownPages() const
{
    return m_pagesLayout->count();
}

// Every call, even with an empty path, starts a new generation, so pages still coming for the
// previous PDF are dropped.
void QuickLookPanel::showFile(const QString &path)
{
    *m_current = ++m_generation;
    m_path = path;
    setWindowTitle(path.isEmpty() ? tr("Preview") : QFileInfo(path).fileName());
    if (path.isEmpty()) {
        m_image->clear();
        m_stack->setCurrentWidget(m_image);
        return;
    }
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(path);
    // Folders and missing paths fail this test and go to the picture page.
    const bool isFile = QFileInfo(path).isFile();
    if (isFile && type.inherits(QStringLiteral("application/pdf"))) {
        showPdf(path);
        return;
    }
    if (isFile && type.inherits(QStringLiteral("text/plain"))) {
        QFile file(path);
        QByteArray bytes;
        if (file.open(QIODevice::ReadOnly))
            bytes = file.read(kMaxTextBytes);
        m_text->setPlainText(QString::fromUtf8(bytes));
        m_stack->setCurrentWidget(m_text);
        return;
    }
    m_stack->setCurrentWidget(m_image);
    refreshImage(path);
}

void QuickLookPanel::showPdf(const QString &path)
{
    while (QLayoutItem *item = m_pagesLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_stack->setCurrentWidget(m_pagesArea);
    // Pages one after the other, each drawn by the helper on a pool thread; a newer file shown
    // meanwhile makes the remaining pages of this one moot.
    const quint64 generation = m_generation;
    QPointer<QuickLookPanel> self(this);
    auto helper = m_helper;
    auto current = m_current;
    QThreadPool::globalInstance()->start([self, helper, current, generation, path]() {
        for (int page = 0; page < kMaxPages; ++page) {
            const auto answer = helper->request(QJsonObject{{QStringLiteral("command"), QStringLiteral("thumbnail")},
                                                            {QStringLiteral("path"), path},
                                                            {QStringLiteral("size"), kPageEdge},
                                                            {QStringLiteral("page"), page}},
                                                platform::PdfHelperClient::kThumbnailTimeoutMs);
            const QImage image = answer ? platform::PdfHelperClient::thumbnailFromAnswer(*answer, kPageEdge) : QImage();
            const int pageCount = answer ? answer->value(QStringLiteral("pages")).toInt() : 0;
            // Queued on the application object, so the page is added on the GUI thread, and only
            // if the panel still exists by then.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [self, generation, page, image, pageCount]() {
                if (self)
                    self->addPage(generation, page, image, pageCount);
            }, Qt::QueuedConnection);
            // The page is posted before this test, so a failed page still reaches addPage(). The
            // loop then ends on failure, on a newer generation or at the last page: a count of 3
            // ends after page 2.
            if (image.isNull() || *current != generation || page + 1 >= pageCount)
                return;
        }
    });
}

void QuickLookPanel::addPage(quint64 generation, int page, const QImage &image, int)
{
    if (generation != m_generation)
        return;
    auto *label = new QLabel(m_pages);
    label->setAccessibleName(tr("Page %1").arg(page + 1));
    if (image.isNull()) {
        // A failed page after the first adds nothing; a failed first page gets the provider's
        // thumbnail at 256 instead.
        if (page > 0)
            return delete label;
        // The helper could not draw it (damaged, hostile, or no PDF at all): the type icon.
        label->setPixmap(QPixmap::fromImage(m_thumbnails->thumbnail(m_path, 256)));
    } else {
        label->setPixmap(QPixmap::fromImage(image));
    }
    m_pagesLayout->addWidget(label);
    emit pageShown(page);
}

void QuickLookPanel::refreshImage(const QString &path)
{
    const QImage image = m_thumbnails->thumbnail(path, kPreviewEdge);
    m_image->setPixmap(QPixmap::fromImage(image));
}

} // namespace quillmoor
