#include "PrintableView.h"

#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QWidget>

#include <cmath>
#include <langinfo.h>
#include <sys/stat.h>

namespace platform {

namespace {

// Where a widget's content is drawn: at 72 dpi one device pixel of the PDF is one point.
constexpr int kPointsPerInch = 72;

bool openWriter(QPdfWriter &writer, const QPageLayout &layout)
{
    writer.setResolution(kPointsPerInch);
    writer.setCreator(QStringLiteral("Quillmoor"));
    return writer.setPageLayout(layout);
}

} // namespace

bool WidgetPrinter::printSinglePage(const QString &path)
{
    if (widget_ == nullptr)
        return false;
    // One page exactly the widget's size: the paginated drawing at scale 1 gives one page.
    const QPageSize pageSize(QSizeF(widget_->size()), QPageSize::Point, QString(), QPageSize::ExactMatch);
    return printPaginated(path, QPageLayout(pageSize, QPageLayout::Portrait, QMarginsF()));
}

bool WidgetPrinter::printPaginated(const QString &path, const QPageLayout &layout)
{
    if (widget_ == nullptr || path.isEmpty())
        return false;
    const QSize size = widget_->size();
    if (size.isEmpty())
        return false;
    QFile::remove(path);
    {
        QPdfWriter writer(path);
        if (!openWriter(writer, layout))
            return false;
        const QRectF paint = layout.paintRect(QPageLayout::Point);
        // Fitted to the page width; as many pages as the scaled height needs.
        const double scale = paint.width() / size.width();
        const double sliceHeight = paint.height() / scale; // widget pixels per page
        const int pages = std::max(1, int(std::ceil(size.height() / sliceHeight)));
        QPainter painter;
        if (!painter.begin(&writer))
            return false;
        for (int page = 0; page < pages; ++page) {
            if (page > 0)
                writer.newPage();
            painter.save();
            painter.setClipRect(QRectF(0, 0, paint.width(), paint.height()));
            painter.scale(scale, scale);
            painter.translate(0, -page * sliceHeight);
            const QRect slice(0, int(std::floor(page * sliceHeight)), size.width(),
                              int(std::ceil(sliceHeight)) + 1);
            widget_->render(&painter, slice.topLeft(), QRegion(slice), QWidget::DrawChildren);
            painter.restore();
        }
        painter.end();
    }
    return QFile::exists(path);
}

QPageLayout defaultPrintPageLayout()
{
    // The locale's paper, in millimetres (glibc's LC_PAPER); Letter for the US-style locales.
    const auto width = int(reinterpret_cast<intptr_t>(nl_langinfo(_NL_PAPER_WIDTH)));
    const auto height = int(reinterpret_cast<intptr_t>(nl_langinfo(_NL_PAPER_HEIGHT)));
    QPageSize paper(QPageSize::A4);
    if (width == 216 && height == 279)
        paper = QPageSize(QPageSize::Letter);

    static const QMarginsF margins = [] {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        return printer.pageLayout().margins(QPageLayout::Point);
    }();
    return QPageLayout(paper, QPageLayout::Portrait, margins, QPageLayout::Point);
}

unsigned defaultFileMode()
{
    static const unsigned mask = [] {
        // Read without changing it: umask(2) itself can only be read by setting it.
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            while (!status.atEnd()) {
                const QByteArray line = status.readLine();
                if (line.startsWith("Umask:")) {
                    bool ok = false;
                    const unsigned value = line.mid(6).trimmed().toUInt(&ok, 8);
                    if (ok)
                        return value;
                }
            }
        }
        const mode_t old = ::umask(022);
        ::umask(old);
        return unsigned(old);
    }();
    return 0644u & ~mask;
}

} // namespace platform
