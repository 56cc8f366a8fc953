/*
 * Draws a search result as a grid cell: a light background, the thumbnail scaled into a box above
 * a text band, a ring when selected, and the wrapped title and grey subtitle below. The static
 * frame methods derive every rectangle from the cell's rectangle. sizeHint uses
 * cellSizeForThumbnailEdge, the inverse of those methods, so a cell sized for m_edge yields a
 * thumbnail box exactly m_edge square: the height edge+2·margin+band, minus the band and both
 * margins, leaves edge.
 */
#include "ImageBrowserMultilineCell.h"

#include "ResultsModel.h"
#include "SearchItem.h"
#include "ThumbnailProvider.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QTextOption>

namespace quillmoor {

ImageBrowserMultilineCell::ImageBrowserMultilineCell(ThumbnailProvider *thumbnails, QObject *parent)
    : QStyledItemDelegate(parent), m_thumbnails(thumbnails)
{
}

const QColor &ImageBrowserMultilineCell::backgroundColor()
{
    static const QColor colour = QColor::fromRgbF(0.95f, 0.95f, 0.95f, 1.0f);
    return colour;
}

QFont ImageBrowserMultilineCell::titleFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(12);
    return font;
}

QRect ImageBrowserMultilineCell::imageContainerFrame(const QRect &cellFrame)
{
    return QRect(cellFrame.x(), cellFrame.y(), cellFrame.width(), cellFrame.height() - kTextBandHeight);
}

QRect ImageBrowserMultilineCell::imageFrame(const QRect &cellFrame, const QSize &thumbnailSize)
{
    const QRect box = imageContainerFrame(cellFrame).adjusted(kThumbnailMargin, kThumbnailMargin, -kThumbnailMargin, -kThumbnailMargin);
    // An empty thumbnail or box gives a zero-size rectangle at the box centre, so nothing is drawn
    // and the title band is still measured from it.
    if (thumbnailSize.isEmpty() || box.isEmpty())
        return QRect(box.center(), QSize(0, 0));
    // Example: a 200x100 thumbnail in a 128x128 box scales to 128x64 and is centred 32 pixels
    // below the box top.
    const QSize fit = thumbnailSize.scaled(box.size(), Qt::KeepAspectRatio);
    return QRect(box.x() + (box.width() - fit.width()) / 2, box.y() + (box.height() - fit.height()) / 2, fit.width(), fit.height());
}

QRect ImageBrowserMultilineCell::titleFrame(const QRect &cellFrame, const QRect &imageFrame)
{
    // The band between the cell's bottom edge and the thumbnail's bottom edge.
    const int band = cellFrame.y() + cellFrame.height() - (imageFrame.y() + imageFrame.height());
    // The title starts at the thumbnail's bottom edge and ends above the subtitle line, so a
    // thumbnail shorter than its box leaves the title more room.
    return QRect(cellFrame.x(), cellFrame.y() + cellFrame.height() - band, cellFrame.width(), band - kSubtitleHeight);
}

QRect ImageBrowserMultilineCell::subtitleFrame(const QRect &cellFrame)
{
    return QRect(cellFrame.x(), cellFrame.y() + cellFrame.height() - kSubtitleHeight, cellFrame.width(), kSubtitleHeight);
}

QSize ImageBrowserMultilineCell::cellSizeForThumbnailEdge(int edge)
{
    return QSize(edge + 2 * kThumbnailMargin, edge + 2 * kThumbnailMargin + kTextBandHeight);
}

QSize ImageBrowserMultilineCell::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return cellSizeForThumbnailEdge(m_edge);
}

void ImageBrowserMultilineCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const SearchItem *item = ResultsModel::itemAt(index);
    if (!item)
        return;
    // save() and restore() keep the pen, font, clip and render hint set here from reaching the
    // view's later painting.
    painter->save();
    const QRect cell = option.rect;
    painter->fillRect(cell, backgroundColor());
    const bool selected = option.state & QStyle::State_Selected;

    QImage thumbnail;
    const auto path = item->itemPath();
    if (m_thumbnails && path)
        thumbnail = m_thumbnails->thumbnail(*path, m_edge);
    // Without a thumbnail an m_edge square is assumed, so the selection ring and the title fall
    // where a square thumbnail would be.
    QRect image = imageFrame(cell, thumbnail.isNull() ? QSize(m_edge, m_edge) : thumbnail.size());
    if (!thumbnail.isNull()) {
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(image, thumbnail);
    }
    if (selected) {
        QPen pen(option.palette.color(QPalette::Highlight));
        pen.setWidth(3);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(image).adjusted(-3, -3, 3, 3), 4, 4);
    }

    QTextOption wrap(Qt::AlignHCenter | Qt::AlignTop);
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    painter->setFont(titleFont());
    // Clipping to the cell keeps long wrapped titles from painting into neighbouring cells.
    painter->setClipRect(cell);
    // The cell's background is always light: the texts keep dark colours in a dark theme too.
    painter->setPen(Qt::black);
    painter->drawText(titleFrame(cell, image), item->fullTitle(), wrap);
    painter->setPen(QColor::fromRgbF(1.0f / 3, 1.0f / 3, 1.0f / 3));
    painter->drawText(subtitleFrame(cell), item->fullSubtitle(), wrap);
    painter->restore();
}

} // namespace quillmoor
