#pragma once
// Writing what a view shows into a PDF file. A view that lays out its own content (the web view)
// implements PrintableView; any other widget is drawn through WidgetPrinter.

#include <QPageLayout>
#include <QString>

class QWidget;

namespace platform {

class PrintableView
{
public:
    virtual ~PrintableView() = default;

    // Lays the content out on pages of `layout`: fitted to the printable width, cut into as many
    // pages as its height needs, top to bottom. Writes the PDF at `path` (replacing a file there)
    // and answers whether a file was written.
    virtual bool printPaginated(const QString &path, const QPageLayout &layout) = 0;

    // Writes the content's whole bounds as one page of exactly their size (one pixel is one
    // point), however tall. Answers whether a file was written at `path`.
    virtual bool printSinglePage(const QString &path) = 0;
};

// Draws a plain widget with QPainter into a PDF (text stays text).
class WidgetPrinter : public PrintableView
{
public:
    explicit WidgetPrinter(QWidget *widget) : widget_(widget) {}
    bool printPaginated(const QString &path, const QPageLayout &layout) override;
    bool printSinglePage(const QString &path) override;

private:
    QWidget *widget_;
};

// The page setup of the print system: the default paper of the user's locale (LC_PAPER: A4 or
// Letter), portrait, with the margins the print system gives a new printer.
QPageLayout defaultPrintPageLayout();

// The permission bits a newly created ordinary file gets: octal 644 less the process's
// file-creation mask.
unsigned defaultFileMode();

} // namespace platform
