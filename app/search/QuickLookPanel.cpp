#include "QuickLookPanel.h"

#include "ThumbnailProvider.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quillmoor {

QuickLookPanel::QuickLookPanel(ThumbnailProvider *thumbnails, QWidget *parent)
    : QWidget(parent, Qt::Tool), m_thumbnails(thumbnails), m_stack(new QStackedWidget(this)), m_image(new QLabel(this)), m_text(new QPlainTextEdit(this))
{
    setWindowTitle(tr("Preview"));
    setAccessibleName(tr("Preview"));
    m_image->setAlignment(Qt::AlignCenter);
    m_image->setMinimumSize(200, 200);
    m_image->setAccessibleName(tr("Preview picture"));
    m_text->setReadOnly(true);
    m_text->setAccessibleName(tr("Preview text"));
    m_stack->addWidget(m_image);
    m_stack->addWidget(m_text);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);
    resize(640, 760);
    connect(m_thumbnails, &ThumbnailProvider::thumbnailReady, this, [this](const QString &path) {
        if (path == m_path && m_stack->currentWidget() == m_image)
            refreshImage(path);
    });
}

QString QuickLookPanel::shownKind() const
{
    if (m_path.isEmpty())
        return QStringLiteral("none");
    return m_stack->currentWidget() == m_text ? QStringLiteral("text") : QStringLiteral("image");
}

void QuickLookPanel::showFile(const QString &path)
{
    m_path = path;
    setWindowTitle(path.isEmpty() ? tr("Preview") : QFileInfo(path).fileName());
    if (path.isEmpty()) {
        m_image->clear();
        m_stack->setCurrentWidget(m_image);
        return;
    }
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(path);
    if (QFileInfo(path).isFile() && type.inherits(QStringLiteral("text/plain"))) {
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

void QuickLookPanel::refreshImage(const QString &path)
{
    const QImage image = m_thumbnails->thumbnail(path, kPreviewEdge);
    m_image->setPixmap(QPixmap::fromImage(image));
}

} // namespace quillmoor
