#pragma once
// Draws one result of the image browser: a light grey background, the thumbnail in the upper
// part, and below it, in a band of 85 points kept free of the thumbnail, the title (centred,
// wrapping, system font of size 12) and in the bottom 20 points the subtitle in dark grey.

#include <QColor>
#include <QFont>
#include <QRect>
#include <QStyledItemDelegate>

namespace quillmoor {

class ThumbnailProvider;

class ImageBrowserMultilineCell : public QStyledItemDelegate
{
    Q_OBJECT
public:
    // The band under the thumbnail that holds the texts, and the subtitle's row in it.
    static constexpr int kTextBandHeight = 85;
    static constexpr int kSubtitleHeight = 20;
    // Space between the cell's edge and its thumbnail.
    static constexpr int kThumbnailMargin = 6;

    explicit ImageBrowserMultilineCell(ThumbnailProvider *thumbnails, QObject *parent = nullptr);

    // Grey 0.95, made once.
    static const QColor &backgroundColor();
    // The texts' fonts: the system font at size 12.
    static QFont titleFont();
    // The area the thumbnail is placed in: the cell without the text band at its bottom.
    static QRect imageContainerFrame(const QRect &cellFrame);
    // Where a thumbnail of the given size is drawn: centred in the container, inside a margin.
    static QRect imageFrame(const QRect &cellFrame, const QSize &thumbnailSize);
    // The title's and the subtitle's rectangles, given the thumbnail's frame: the title fills the
    // space between the thumbnail and the subtitle row, the subtitle the bottom 20 points.
    static QRect titleFrame(const QRect &cellFrame, const QRect &imageFrame);
    static QRect subtitleFrame(const QRect &cellFrame);

    // The cell size for a thumbnail edge.
    static QSize cellSizeForThumbnailEdge(int edge);

    void setThumbnailEdge(int edge) { m_edge = edge; }
    int thumbnailEdge() const { return m_edge; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    ThumbnailProvider *m_thumbnails;
    int m_edge = 128;
};

} // namespace quillmoor
