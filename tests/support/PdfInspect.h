#pragma once
// Reading back the PDFs the tests write: page count, page sizes in points and text.

#include <QFile>
#include <QSizeF>
#include <QString>
#include <QList>

#include <memory>
#include <poppler-qt6.h>

namespace testsupport {

struct PdfFacts
{
    bool ok = false;
    QList<QSizeF> pageSizes; // points
    QString text;            // all pages, in order
};

inline PdfFacts inspectPdf(const QString &path)
{
    PdfFacts facts;
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(path);
    if (!doc || doc->isLocked())
        return facts;
    facts.ok = true;
    for (int i = 0; i < doc->numPages(); ++i) {
        std::unique_ptr<Poppler::Page> page = doc->page(i);
        if (!page)
            continue;
        facts.pageSizes.append(page->pageSizeF());
        facts.text += page->text(QRectF()) + QLatin1Char('\n');
    }
    return facts;
}

inline void writeTextFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

} // namespace testsupport
