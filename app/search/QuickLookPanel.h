#pragma once
// The preview panel of a search window: a window beside it that shows the selected result large
// (the pages of a PDF, a picture, the start of a text file, otherwise its type icon), toggled
// with the space bar like the preview of a file manager. PDF pages are drawn by the PDF helper
// process, off the GUI thread.

#include <QWidget>

#include <atomic>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace platform {
class PdfHelperClient;
}

namespace quillmoor {

class ThumbnailProvider;

class QuickLookPanel : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kPreviewEdge = 1024;
    static constexpr int kPageEdge = 900;
    static constexpr int kMaxPages = 30;
    static constexpr qint64 kMaxTextBytes = 256 * 1024;

    explicit QuickLookPanel(ThumbnailProvider *thumbnails, QWidget *parent = nullptr);
    ~QuickLookPanel() override;

    // Shows the file (none: an empty panel).
    void showFile(const QString &path);
    QString shownPath() const { return m_path; }
    // What the panel shows: "pages", "image", "text" or "none".
    QString shownKind() const;
    // The PDF pages shown so far.
    int shownPages() const;

signals:
    // A PDF page arrived.
    void pageShown(int page);

private:
    void refreshImage(const QString &path);
    void showPdf(const QString &path);
    void addPage(quint64 generation, int page, const QImage &image, int pageCount);

    ThumbnailProvider *m_thumbnails;
    QString m_path;
    QStackedWidget *m_stack;
    QLabel *m_image;
    QPlainTextEdit *m_text;
    QScrollArea *m_pagesArea;
    QWidget *m_pages;
    QVBoxLayout *m_pagesLayout;
    quint64 m_generation = 0;
    // The generation being shown, for the page workers (0 once the panel is gone).
    std::shared_ptr<std::atomic<quint64>> m_current = std::make_shared<std::atomic<quint64>>(0);
    std::shared_ptr<platform::PdfHelperClient> m_helper;
};

} // namespace quillmoor
