/*
 * A borderless, read-only, plain-text view of a fixed size that prints itself to a PDF path,
 * either paginated or on one page.
 */
#include "FallbackTextView.h"

#include "PdfTextMapping.h"

FallbackTextView::FallbackTextView(int width, int height)
{
    setFrameStyle(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setReadOnly(true);
    setAcceptRichText(false);
    setAccessibleName(QStringLiteral("Message text"));
    setGeometry(0, 0, width, height);
}

bool FallbackTextView::printPaginated(const QString &path, const QPageLayout &layout)
{
    // Because of &&, the text mapping is repaired with the view's plain text only after printing
    // succeeded; if either step fails, the answer is false.
    return platform::WidgetPrinter(this).printPaginated(path, layout)
        && platform::repairTextMapping(path, toPlainText());
}

bool FallbackTextView::printSinglePage(const QString &path)
{
    return platform::WidgetPrinter(this).printSinglePage(path)
        && platform::repairTextMapping(path, toPlainText());
}
