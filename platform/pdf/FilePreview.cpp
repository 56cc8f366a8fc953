/*
 * Makes preview images and file-type icons for files. filePreview asks previewKind whether the
 * file is a PDF, a picture or neither. A PDF has its first page rendered with Poppler, and a
 * picture is read with QImageReader. finished() then shrinks the result and, in icon mode, frames
 * it as a sheet. A result of {QImage(), true} marks a file that failed to render, while {} is
 * given for files that get no preview. fileTypeIcon looks the file's MIME icon names up in the
 * icon themes' index.theme files and draws a plain sheet when no theme has one. Function-local
 * statics hold the MIME database, the theme directory list built once, and a mutex-guarded cache
 * of icon files.
 */
#include "FilePreview.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QMimeDatabase>
#include <QMimeType>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>
#include <QTextStream>

#include <poppler-qt6.h>

#include <algorithm>
#include <mutex>

namespace platform {
namespace {

// ---- Scaling and framing ----

// The size that fits `source` into `box` with its aspect ratio kept; never larger than the
// source when `mayEnlarge` is false. At least 1 x 1.
QSize fittedSize(const QSizeF &source, const QSize &box, bool mayEnlarge)
{
    // An empty source or box gives an invalid QSize, which callers test with isEmpty or isValid.
    if (source.isEmpty() || box.isEmpty())
        return {};
    // Source 800x600 into box 200x200: scale = min(0.25, 0.333) = 0.25, giving 200x150. Source
    // 100x50 without enlarging clips scale 2 to 1 and stays 100x50.
    double scale = std::min(box.width() / source.width(), box.height() / source.height());
    if (!mayEnlarge)
        scale = std::min(scale, 1.0);
    // Truncation could give 0 for a very thin picture, so max(1, ...) keeps each side at least 1.
    return QSize(std::max(1, int(source.width() * scale)), std::max(1, int(source.height() * scale)));
}

// Draws `picture` as a sheet: a white border, a thin outline and a soft shadow below and to the
// right, the border and shadow in proportion to the picture. The result fits into `box`; the
// picture is not enlarged.
QImage framedAsIcon(const QImage &picture, const QSize &box)
{
    // Border and shadow are sized from the first fit. A 400x300 picture in 128x128 fits as 128x96,
    // so border is 4 and shadow 3. The picture is then fitted into 117x117 as 117x87, on a 128x98
    // canvas.
    const QSize fit = fittedSize(picture.size(), box, false);
    const int shortSide = std::min(fit.width(), fit.height());
    const int border = std::clamp(shortSide / 20, 1, 8);
    const int shadow = std::clamp(shortSide / 30, 1, 6);
    const QSize inner = fittedSize(picture.size(), box - QSize(2 * border + shadow, 2 * border + shadow), false);
    if (inner.isEmpty())
        return picture.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);

    QImage canvas(inner + QSize(2 * border + shadow, 2 * border + shadow), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect sheet(0, 0, inner.width() + 2 * border, inner.height() + 2 * border);
    // The shadow is the sheet moved down and right by shadow pixels. It is drawn first so the
    // white sheet covers all but its right and bottom strips.
    p.fillRect(sheet.translated(shadow, shadow), QColor(0, 0, 0, 60));
    p.fillRect(sheet, Qt::white);
    p.drawImage(QRect(QPoint(border, border), inner), picture);
    p.setPen(QColor(0, 0, 0, 70));
    // The -1 adjustment keeps the outline's right and bottom edges inside the sheet.
    p.drawRect(sheet.adjusted(0, 0, -1, -1));
    p.end();
    return canvas;
}

QImage finished(QImage picture, const QSize &maxSize, bool iconMode)
{
    if (picture.isNull())
        return picture;
    // Pictures are only ever shrunk here, never enlarged.
    if (picture.width() > maxSize.width() || picture.height() > maxSize.height())
        picture = picture.scaled(maxSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return iconMode ? framedAsIcon(picture, maxSize) : picture;
}

// ---- Pictures ----

bool readerHandlesMimeType(const QMimeType &type)
{
    // Built once. The supported list may hold an alias rather than the canonical MIME name, hence
    // the alias check below.
    static const QList<QByteArray> supported = QImageReader::supportedMimeTypes();
    if (supported.contains(type.name().toLatin1()))
        return true;
    const QStringList aliases = type.aliases();
    return std::any_of(aliases.begin(), aliases.end(),
                       [](const QString &a) { return supported.contains(a.toLatin1()); });
}

// SVG pictures may draw other files of this machine into themselves (image elements that
// name a local file): they are not previewed, and get their icon.
bool isVectorPicture(const QMimeType &type, QImageReader &reader)
{
    if (type.inherits(QStringLiteral("image/svg+xml")) || type.inherits(QStringLiteral("image/svg+xml-compressed")))
        return true;
    // The reader's format catches SVG content whose MIME type did not say so.
    const QByteArray format = reader.format().toLower();
    return format == "svg" || format == "svgz";
}

FilePreview previewOfPicture(const QString &path, const QMimeType &type, const QSize &maxSize, bool iconMode)
{
    QImageReader reader(path);
    if (isVectorPicture(type, reader))
        return {};
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    // Asking the reader for the target size lets it decode at that size, rather than decoding at
    // full size and scaling.
    if (full.isValid()) {
        const QSize target = fittedSize(full, maxSize, false);
        if (target.isValid() && target != full)
            reader.setScaledSize(target);
    }
    QImage picture;
    // A decoding failure is reported as a failed preview, not as a file without one.
    if (!reader.read(&picture) || picture.isNull())
        return {QImage(), true};
    return {finished(picture, maxSize, iconMode), false};
}

// ---- PDF documents ----

void quietPoppler(const QString &, const QVariant &) {}

FilePreview previewOfPdf(const QString &path, const QSize &maxSize, bool iconMode)
{
    static std::once_flag quiet;
    // Installed once per process, so Poppler's debug and error messages are dropped.
    std::call_once(quiet, [] { Poppler::setDebugErrorFunction(quietPoppler, QVariant()); });

    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document)
        return {QImage(), true};
    if (document->isLocked())
        return {}; // needs a password: no preview, but nothing is wrong with the file
    if (document->numPages() < 1)
        return {QImage(), true};
    std::unique_ptr<Poppler::Page> page = document->page(0);
    if (!page)
        return {QImage(), true};
    const QSizeF points = page->pageSizeF();
    // Pages are enlarged to fill the box. A 612x792-point page in 256x256 becomes 197x256, so dpi
    // = 72 x min(197/612, 256/792) ≈ 23.2.
    const QSize target = fittedSize(points, maxSize, true);
    if (target.isEmpty())
        return {QImage(), true};
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    const double dpi = 72.0 * std::min(target.width() / points.width(), target.height() / points.height());
    QImage picture = page->renderToImage(dpi, dpi);
    // A drawing that ran out of memory comes back as a speck, not as the page.
    if (picture.isNull() || picture.width() < target.width() / 2 || picture.height() < target.height() / 2)
        return {QImage(), true};
    return {finished(picture, maxSize, iconMode), false};
}

// ---- Icon themes ----

struct ThemeDirectory
{
    // Joined from the base folder, theme and directory name.
    QString path; // absolute folder
    // The directory's Size key, 0 when absent or not a number.
    int size = 0;
    // True when the Type key is "Scalable", in any case.
    bool scalable = false;
};

// Reads the directory list of one icon theme from every base folder that holds it.
QList<ThemeDirectory> themeDirectories(const QString &theme, const QStringList &bases, QStringList *inherits)
{
    QList<ThemeDirectory> result;
    for (const QString &base : bases) {
        const QString root = base + QLatin1Char('/') + theme;
        QFile index(root + QStringLiteral("/index.theme"));
        if (!index.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        QTextStream in(&index);
        QString section;
        QHash<QString, QHash<QString, QString>> sections;
        while (!in.atEnd()) {
            const QString line = in.readLine().trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                continue;
            if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
                section = line.mid(1, line.size() - 2);
                continue;
            }
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            // eq > 0 skips lines with no key before the '='.
            if (eq > 0)
                sections[section].insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
        }
        const auto &head = sections.value(QStringLiteral("Icon Theme"));
        // Only the first index found supplies Inherits, because later ones see a non-empty list.
        if (inherits && inherits->isEmpty())
            *inherits = head.value(QStringLiteral("Inherits")).split(QLatin1Char(','), Qt::SkipEmptyParts);
        const QStringList dirs = head.value(QStringLiteral("Directories")).split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString &dir : dirs) {
            const auto &props = sections.value(dir.trimmed());
            ThemeDirectory d;
            d.path = root + QLatin1Char('/') + dir.trimmed();
            d.size = props.value(QStringLiteral("Size")).toInt();
            d.scalable = props.value(QStringLiteral("Type")).compare(QStringLiteral("Scalable"), Qt::CaseInsensitive) == 0;
            // A listed directory missing from this base folder is left out.
            if (QFileInfo(d.path).isDir())
                result.append(d);
        }
    }
    return result;
}

QStringList iconBaseFolders()
{
    QStringList bases;
    // ~/.icons is searched before the generic data folders. A folder listed twice is kept once.
    bases << QDir::homePath() + QStringLiteral("/.icons");
    for (const QString &data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        bases << data + QStringLiteral("/icons");
    bases.removeDuplicates();
    return bases;
}

// The icon themes searched, in order, with their inherited themes, each once.
const QList<ThemeDirectory> &allThemeDirectories()
{
    // Built on first call and kept for the process's life.
    static const QList<ThemeDirectory> dirs = [] {
        const QStringList bases = iconBaseFolders();
        QStringList queue = {QStringLiteral("Adwaita"), QStringLiteral("breeze"), QStringLiteral("hicolor")};
        QStringList seen;
        QList<ThemeDirectory> all;
        while (!queue.isEmpty()) {
            const QString theme = queue.takeFirst().trimmed();
            if (theme.isEmpty() || seen.contains(theme))
                continue;
            seen << theme;
            QStringList inherits;
            all += themeDirectories(theme, bases, &inherits);
            // Inherited themes go to the front of the queue. If Adwaita's index inherits hicolor,
            // the order becomes Adwaita, hicolor, breeze, and the later hicolor is skipped as
            // already seen.
            queue = inherits + queue;
        }
        return all;
    }();
    return dirs;
}

// The best file for an icon name at `wanted` pixels: a scalable picture, drawn at the size used;
// else the smallest fixed size at least as large; else the largest fixed size. Empty when no
// theme holds the name.
QString themeIconFile(const QString &name, int wanted)
{
    static std::mutex lock;
    static QHash<QString, QString> cache;
    // The key is name@size, e.g. "text-plain@64". Empty answers are cached too, so a missing name
    // is searched only once. The lock is held through the whole search.
    const QString key = name + QLatin1Char('@') + QString::number(wanted);
    std::lock_guard guard(lock);
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;

    QString best, scalable, largest;
    int bestSize = 0, largestSize = 0, scalableSize = 0;
    for (const ThemeDirectory &dir : allThemeDirectories()) {
        if (dir.scalable) {
            // Of a theme's scalable pictures, the one designed for the largest size has the
            // detail that a large drawing shows.
            const QString svg = dir.path + QLatin1Char('/') + name + QStringLiteral(".svg");
            // The largest Size among all scalable directories holding the name wins. On equal
            // sizes, the one met first stays.
            if ((scalable.isEmpty() || dir.size > scalableSize) && QFileInfo::exists(svg)) {
                scalable = svg;
                scalableSize = dir.size;
            }
            continue;
        }
        const QString png = dir.path + QLatin1Char('/') + name + QStringLiteral(".png");
        if (!QFileInfo::exists(png))
            continue;
        // With wanted 48 and PNGs at 32, 64 and 128, best is 64. With only 16 and 32, best stays
        // empty and largest gives 32.
        if (dir.size >= wanted && (best.isEmpty() || dir.size < bestSize)) {
            best = png;
            bestSize = dir.size;
        }
        if (dir.size > largestSize) {
            largest = png;
            largestSize = dir.size;
        }
    }
    QString chosen = !scalable.isEmpty() ? scalable : !best.isEmpty() ? best : largest;
    cache.insert(key, chosen);
    return chosen;
}

QStringList iconNamesFor(const QString &path)
{
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(path);
    QStringList names;
    // The type's own names come first, then those of its ancestors, then the generic fallbacks.
    names << type.iconName() << type.genericIconName();
    for (const QString &parent : type.allAncestors()) {
        const QMimeType p = database.mimeTypeForName(parent);
        if (p.isValid())
            names << p.iconName() << p.genericIconName();
    }
    names << QStringLiteral("text-x-generic") << QStringLiteral("application-x-generic");
    // Types with no icon name give empty strings, which are removed.
    names.removeAll(QString());
    names.removeDuplicates();
    // Plain text is the last resort of the MIME hierarchy; an unknown type gets a blank page.
    if (!type.inherits(QStringLiteral("text/plain")))
        names.removeAll(QStringLiteral("text-x-generic"));
    return names;
}

QImage themedIcon(const QString &path, const QSize &size)
{
    // The icon is chosen for the larger side of the requested size.
    const int wanted = std::max(size.width(), size.height());
    for (const QString &name : iconNamesFor(path)) {
        const QString file = themeIconFile(name, wanted);
        if (file.isEmpty())
            continue;
        QImageReader reader(file);
        const QSize natural = reader.size();
        // With no natural size (as for some SVG files), the requested size is used as the source.
        // Small icons may be enlarged to fill.
        const QSize target = fittedSize(natural.isValid() ? QSizeF(natural) : QSizeF(size), size, true);
        if (target.isValid())
            reader.setScaledSize(target);
        QImage icon;
        if (!reader.read(&icon) || icon.isNull())
            continue;
        // Covers readers that ignore setScaledSize.
        if (icon.size() != target && target.isValid())
            icon = icon.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QImage canvas(size, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter p(&canvas);
        // The icon is centred on a transparent canvas of exactly the requested size.
        p.drawImage((size.width() - icon.width()) / 2, (size.height() - icon.height()) / 2, icon);
        p.end();
        return canvas;
    }
    return {};
}

} // namespace

namespace {

enum class PreviewKind { None, Pdf, Picture };

// *type is set only for a readable regular file, and is left untouched otherwise.
PreviewKind previewKind(const QString &path, QMimeType *type)
{
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        return PreviewKind::None;
    static const QMimeDatabase database;
    *type = database.mimeTypeForFile(path);
    if (type->inherits(QStringLiteral("application/pdf")))
        return PreviewKind::Pdf;
    if (type->name().startsWith(QStringLiteral("image/")) && readerHandlesMimeType(*type))
        return PreviewKind::Picture;
    // Content sniffing catches pictures whose extension or MIME type does not say image.
    if (QImageReader(path).canRead())
        return PreviewKind::Picture;
    return PreviewKind::None;
}

} // namespace

bool hasPreviewableType(const QString &path)
{
    QMimeType type;
    return previewKind(path, &type) != PreviewKind::None;
}

FilePreview filePreview(const QString &path, const QSize &maxSize, bool iconMode)
{
    // An empty maximum size gives no preview at all, with no failure reported.
    if (maxSize.isEmpty())
        return {};
    QMimeType type;
    switch (previewKind(path, &type)) {
    case PreviewKind::Pdf:
        return previewOfPdf(path, maxSize, iconMode);
    case PreviewKind::Picture:
        return previewOfPicture(path, type, maxSize, iconMode);
    case PreviewKind::None:
        break;
    }
    return {};
}

QImage fileTypeIcon(const QString &path, const QSize &size)
{
    if (size.isEmpty())
        return {};
    QImage icon = themedIcon(path, size);
    if (!icon.isNull())
        return icon;
    // With no theme icon, a sheet labelled with the file's suffix is drawn.
    return drawnDocumentIcon(QFileInfo(path).suffix(), size);
}

QImage drawnDocumentIcon(const QString &extension, const QSize &size)
{
    if (size.isEmpty())
        return {};
    QImage canvas(size, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);

    // A sheet of A-series proportions, centred, with its top right corner folded over.
    const double h = size.height() * 0.9;
    // For 64x64: h = 57.6, w = min(57.6, 57.6/1.35 ≈ 42.7) = 42.7, fold ≈ 11.9, and line = 1.
    const double w = std::min(size.width() * 0.9, h / 1.35);
    const QRectF sheet((size.width() - w) / 2, (size.height() - h) / 2, w, h);
    const double fold = w * 0.28;
    const double line = std::max(1.0, w / 60);

    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.moveTo(sheet.topLeft());
    outline.lineTo(sheet.right() - fold, sheet.top());
    outline.lineTo(sheet.right(), sheet.top() + fold);
    outline.lineTo(sheet.bottomRight());
    outline.lineTo(sheet.bottomLeft());
    outline.closeSubpath();
    p.setPen(QPen(QColor(120, 120, 120), line));
    p.setBrush(QColor(250, 250, 250));
    p.drawPath(outline);

    QPainterPath corner;
    corner.moveTo(sheet.right() - fold, sheet.top());
    corner.lineTo(sheet.right() - fold, sheet.top() + fold);
    corner.lineTo(sheet.right(), sheet.top() + fold);
    corner.closeSubpath();
    p.setBrush(QColor(215, 215, 215));
    p.drawPath(corner);

    // The label is at most five characters. For w ≈ 42.7, "PDF" gets 34.1/3 = 11 px and "DOCX"
    // 34.1/4 = 8 px, with 6 px as the floor.
    const QString label = extension.left(5).toUpper();
    if (!label.isEmpty()) {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setBold(true);
        font.setPixelSize(std::max(6, int(w * 0.8 / std::max<qsizetype>(3, label.size()))));
        p.setFont(font);
        // The label band starts 55% down the sheet and is 20% of its height.
        const QRectF band(sheet.left(), sheet.top() + h * 0.55, w, h * 0.2);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(70, 110, 170));
        p.drawRect(band);
        p.setPen(Qt::white);
        p.drawText(band, Qt::AlignCenter, label);
    }
    p.end();
    return canvas;
}

} // namespace platform
