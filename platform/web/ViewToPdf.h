#pragma once
// Writing what a widget shows into a PDF file.

#include <QString>

class QWidget;

namespace platform {

// Writes what `view` shows into the PDF file at `path`, replacing a file there. Paginated: on the
// print system's paper, fitted to the page width, through a temporary file beside the PDF; when
// that leaves no file, or when not paginating, one page exactly the size of the view's bounds,
// written atomically. An empty path does nothing; nothing is reported. A view that lays out its
// own pages (the web view) implements PrintableView; any other widget is drawn as it is. Main
// thread only.
void renderViewToPdf(QWidget *view, const QString &path, bool paginate);

} // namespace platform
