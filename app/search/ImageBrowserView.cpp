/*
 * Shows the results model as a wrapping grid of equal cells drawn by an ImageBrowserMultilineCell;
 * the view creates and owns the model, the thumbnail provider and the delegate. A zoom value
 * becomes a thumbnail edge, which sets both the delegate's edge and the grid size before the cells
 * are laid out again. Keys, double clicks and context-menu requests become the view's own signals
 * carrying a row. Model row changes are passed on to assistive technology.
 */
#include "ImageBrowserView.h"

#include "AccessibleChildren.h"
#include "ImageBrowserMultilineCell.h"
#include "ResultsModel.h"
#include "ThumbnailProvider.h"

#include <QContextMenuEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace quillmoor {

// The delegate is handed m_thumbnails, which is already built because it is declared before
// m_cell.
ImageBrowserView::ImageBrowserView(QWidget *parent)
    : QListView(parent)
    , m_model(new ResultsModel(this))
    , m_thumbnails(new ThumbnailProvider(this))
    , m_cell(new ImageBrowserMultilineCell(m_thumbnails, this))
{
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(false);
    setUniformItemSizes(true);
    setWrapping(true);
    setSpacing(4);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegate(m_cell);
    // setModel gives the view a new selection model, so the selection connection below has to come
    // after it.
    setModel(m_model);
    setZoomValue(kDefaultZoom);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this]() { emit selectionDidChange(); });
    // Assistive technology hears of every result that comes or goes, at its own index.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        for (int row = first; row <= last; ++row)
            AccessibleChildren::added(this, row);
    });
    connect(m_model, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex &, int first, int last) {
        // Announced from the last row down, so that, were each row removed as it is announced, no
        // index still to be announced would shift.
        for (int row = last; row >= first; --row)
            AccessibleChildren::removing(this, row);
    });
    connect(m_thumbnails, &ThumbnailProvider::thumbnailReady, this, &ImageBrowserView::updateThumbnail);
}

int ImageBrowserView::thumbnailEdgeForZoom(double zoom)
{
    // Linear between the two edges: zoom 0.25 gives 64 + 0.25 × 448 = 176, and zoom 1.5 is clamped
    // to 1 and gives 512.
    return int(std::lround(kSmallestEdge + std::clamp(zoom, 0.0, 1.0) * (kLargestEdge - kSmallestEdge)));
}

void ImageBrowserView::setZoomValue(double zoom)
{
    m_zoom = std::clamp(zoom, 0.0, 1.0);
    const int edge = thumbnailEdgeForZoom(m_zoom);
    m_cell->setThumbnailEdge(edge);
    // Each grid slot is the cell plus the spacing on both sides, 8 more points each way with
    // spacing 4.
    setGridSize(ImageBrowserMultilineCell::cellSizeForThumbnailEdge(edge) + QSize(2 * spacing(), 2 * spacing()));
    scheduleDelayedItemsLayout();
    viewport()->update();
}

void ImageBrowserView::reloadData()
{
    scheduleDelayedItemsLayout();
    viewport()->update();
}

QList<int> ImageBrowserView::selectionIndexes() const
{
    QList<int> rows;
    // selectedIndexes() can name a row more than once, one entry per selected column, so the rows
    // are sorted and repeats dropped.
    for (const QModelIndex &index : selectionModel()->selectedIndexes())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void ImageBrowserView::setSelectionIndexes(const QList<int> &rows, bool extend)
{
    QItemSelection selection;
    for (int row : rows) {
        const QModelIndex index = m_model->index(row);
        // Rows outside the model give invalid indexes and are skipped; an empty list without
        // extend clears the selection.
        if (index.isValid())
            selection.select(index, index);
    }
    selectionModel()->select(selection, extend ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect);
}

void ImageBrowserView::updateThumbnail(const QString &)
{
    // Only visible cells asked; redrawing what is visible is all that is needed.
    viewport()->update();
}

void ImageBrowserView::keyPressEvent(QKeyEvent *event)
{
    // Space toggles the preview only when the browser may control it and no modifier is held;
    // otherwise the list view gets the key.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier && m_quickLook) {
        emit quickLookToggled();
        event->accept();
        return;
    }
    // Shift+F10 and the Menu key open the context menu of the current result.
    if ((event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)
        || (event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier)) {
        openContextMenuOfCurrent();
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        emit cellWasDoubleClicked(currentIndex().row());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void ImageBrowserView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    QListView::mouseDoubleClickEvent(event);
    if (index.isValid())
        emit cellWasDoubleClicked(index.row());
}

void ImageBrowserView::openContextMenuOfCurrent()
{
    QModelIndex index = currentIndex();
    // When the current result is missing or unselected, the lowest selected row is used: current
    // row 5 unselected, with 2 and 7 selected, gives row 2.
    if (!index.isValid() || !selectionModel()->isSelected(index)) {
        const QList<int> rows = selectionIndexes();
        index = rows.isEmpty() ? QModelIndex() : m_model->index(rows.first());
    }
    if (!index.isValid())
        return;
    // Scrolled into view first, so that the cell's centre, mapped to screen coordinates, lies over
    // the cell.
    scrollTo(index);
    emit cellWasRightClicked(index.row(), viewport()->mapToGlobal(visualRect(index).center()));
}

void ImageBrowserView::contextMenuEvent(QContextMenuEvent *event)
{
    if (event->reason() == QContextMenuEvent::Keyboard) {
        openContextMenuOfCurrent();
        event->accept();
        return;
    }
    const QModelIndex index = indexAt(event->pos());
    // A click on empty space is left unaccepted and no menu is asked for.
    if (!index.isValid())
        return;
    emit cellWasRightClicked(index.row(), event->globalPos());
    event->accept();
}

} // namespace quillmoor
