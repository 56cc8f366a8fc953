#pragma once
// The preview panel of a search window: a window beside it that shows the selected result large
// (a PDF's first page, a picture, the start of a text file, otherwise its type icon), toggled
// with the space bar like the preview of a file manager.

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QStackedWidget;

namespace quillmoor {

class ThumbnailProvider;

class QuickLookPanel : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kPreviewEdge = 1024;
    static constexpr qint64 kMaxTextBytes = 256 * 1024;

    explicit QuickLookPanel(ThumbnailProvider *thumbnails, QWidget *parent = nullptr);

    // Shows the file (none: an empty panel).
    void showFile(const QString &path);
    QString shownPath() const { return m_path; }
    // What the panel shows: "image", "text" or "none".
    QString shownKind() const;

private:
    void refreshImage(const QString &path);

    ThumbnailProvider *m_thumbnails;
    QString m_path;
    QStackedWidget *m_stack;
    QLabel *m_image;
    QPlainTextEdit *m_text;
};

} // namespace quillmoor
