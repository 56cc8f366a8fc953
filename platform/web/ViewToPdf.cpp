#include "ViewToPdf.h"

#include "PrintableView.h"

#include <QFile>
#include <QFileInfo>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

// "<pdf>.temp<n>" with the next value of the process's random() generator.
QString temporaryPathBeside(const QString &path)
{
    return path + QStringLiteral(".temp%1").arg(qint64(::random()));
}

bool isFile(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

// Moves `from` onto `to` in one step (rename(2) replaces what is there).
bool moveInto(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

void renderViewToPdf(QWidget *view, const QString &path, bool paginate)
{
    if (path.isEmpty())
        return;

    WidgetPrinter drawn(view);
    auto *own = dynamic_cast<PrintableView *>(view);
    PrintableView &printer = own != nullptr ? *own : static_cast<PrintableView &>(drawn);

    if (paginate) {
        const QString temp = temporaryPathBeside(path);
        printer.printPaginated(temp, defaultPrintPageLayout());
        // The earlier PDF goes first, so a failed print leaves none behind. Only a file is
        // removed: a folder standing at the path is left alone.
        if (isFile(path))
            QFile::remove(path);
        if (isFile(temp))
            moveInto(temp, path);
        QFile::remove(temp);
        if (QFileInfo::exists(path))
            return;
    }

    // One page of the view's bounds, written beside the PDF and then moved into place.
    const QString temp = temporaryPathBeside(path);
    if (printer.printSinglePage(temp) && isFile(temp))
        moveInto(temp, path);
    QFile::remove(temp);
}

} // namespace platform
