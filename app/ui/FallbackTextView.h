#pragma once
// The text view of the text-based fallback PDF: a plain-text view of a fixed size whose PDF keeps
// the characters it shows as searchable, extractable text.

#include "PrintableView.h"

#include <QTextEdit>

class FallbackTextView : public QTextEdit, public platform::PrintableView
{
public:
    // A view of width x height points at the origin, without frame or scroll bars.
    FallbackTextView(int width, int height);

    bool printPaginated(const QString &path, const QPageLayout &layout) override;
    bool printSinglePage(const QString &path) override;

    // The character (one code point) shown at a point of the view, or empty.
    QString characterAt(const QPointF &viewPoint) const;
};
