#include "FallbackTextView.h"

#include "PdfTextMapping.h"

#include <QAbstractTextDocumentLayout>
#include <QTextDocument>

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
    return platform::WidgetPrinter(this).printPaginated(path, layout)
        && platform::repairTextMapping(path, document()->toRawText());
}

bool FallbackTextView::printSinglePage(const QString &path)
{
    if (!platform::WidgetPrinter(this).printSinglePage(path))
        return false;
    // The page is the view at one point per pixel; PDF space has its origin at the lower left.
    const int pageHeight = height();
    return platform::repairTextMapping(path, document()->toRawText(),
                                       [this, pageHeight](int page, const QPointF &point) {
                                           return page == 0 ? characterAt(QPointF(point.x(), pageHeight - point.y()))
                                                            : QString();
                                       });
}

QString FallbackTextView::characterAt(const QPointF &viewPoint) const
{
    // Just right of the glyph's origin and above its baseline: inside the glyph's cell, nearer
    // its leading edge, so that the nearest cursor position is the one before the character.
    const QPointF inside = viewPoint + QPointF(0.5, -1.0);
    const int position = document()->documentLayout()->hitTest(inside, Qt::FuzzyHit);
    if (position < 0)
        return {};
    const QChar first = document()->characterAt(position);
    if (first.isHighSurrogate()) {
        const QChar second = document()->characterAt(position + 1);
        return second.isLowSurrogate() ? QString(first) + second : QString();
    }
    if (first.isNull() || first.isSurrogate() || first == QChar::ParagraphSeparator
        || first == QChar::LineSeparator)
        return {};
    return QString(first);
}
