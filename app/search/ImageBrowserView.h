#pragma once
// The image browser of a search window: the results as a grid of thumbnails with titles and
// subtitles (a list view in icon mode, no reordering, extended selection), a zoom from 0 to 1
// that sets the thumbnail size, and the gestures the window acts on: double click, right click,
// selection change, and the space bar for the preview panel.

#include <QListView>

namespace quillmoor {

class ImageBrowserMultilineCell;
class ResultsModel;
class ThumbnailProvider;

class ImageBrowserView : public QListView
{
    Q_OBJECT
public:
    // The thumbnail edge at zoom 0 and at zoom 1.
    static constexpr int kSmallestEdge = 64;
    static constexpr int kLargestEdge = 512;
    // The zoom a new browser has.
    static constexpr double kDefaultZoom = 0.25;

    explicit ImageBrowserView(QWidget *parent = nullptr);

    ResultsModel *resultsModel() const { return m_model; }
    ThumbnailProvider *thumbnails() const { return m_thumbnails; }
    ImageBrowserMultilineCell *cellDelegate() const { return m_cell; }

    double zoomValue() const { return m_zoom; }
    // Sets the zoom (clamped to 0..1) and lays the cells out again.
    void setZoomValue(double zoom);
    static int thumbnailEdgeForZoom(double zoom);

    // Redraws after the results changed.
    void reloadData();
    // Sorted selected rows.
    QList<int> selectionIndexes() const;
    void setSelectionIndexes(const QList<int> &rows, bool extend);
    // The context menu of the current result (or of the first selected one), as Shift+F10 and
    // the Menu key open it.
    void openContextMenuOfCurrent();

    bool canControlQuickLookPanel() const { return m_quickLook; }
    void setCanControlQuickLookPanel(bool can) { m_quickLook = can; }

signals:
    void cellWasDoubleClicked(int index);
    void cellWasRightClicked(int index, const QPoint &globalPosition);
    void selectionDidChange();
    void quickLookToggled();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void updateThumbnail(const QString &path);

    ResultsModel *m_model;
    ThumbnailProvider *m_thumbnails;
    ImageBrowserMultilineCell *m_cell;
    double m_zoom = kDefaultZoom;
    bool m_quickLook = false;
};

} // namespace quillmoor
