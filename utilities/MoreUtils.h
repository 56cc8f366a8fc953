#pragma once
// Class-level helpers that both programs carry. Never instantiated.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

class MoreUtils
{
public:
    MoreUtils() = delete;

    // ---- Archived path and date fragments ----

    // ---- Message date parsing ----

    // ---- File list writer ----

    // ---- Message file text helpers ----

    // ---- View-to-PDF rendering ----

    // Writes what `view` shows into the PDF file at `path`, replacing a file there. Paginated:
    // on the print system's paper, fitted to the page width, through a temporary file beside the
    // PDF; when that leaves no file, or when not paginating, one page exactly the size of the
    // view's bounds, written atomically. An empty path does nothing; nothing is reported.
    // A view that lays out its own pages (the web view) implements platform::PrintableView;
    // any other widget is drawn as it is. Main thread only.
    static void renderNSViewToPDF(class QWidget *view, const QString &path, bool paginate);

};
