/*
 * Renames one borrowed term in any context; every other text gets an empty string, so lookup
 * passes on to other translators or the source text.
 */
#include "PlatformTerms.h"

#include <QCoreApplication>

namespace quillmoor {

QString PlatformTerms::translate(const char *, const char *sourceText, const char *, int) const
{
    if (qstrcmp(sourceText, "Reveal in Finder") == 0)
        return QStringLiteral("Show in Folder");
    return QString();
}

void PlatformTerms::install()
{
    static PlatformTerms *terms = nullptr;
    if (terms || !QCoreApplication::instance())
        return;
    terms = new PlatformTerms(QCoreApplication::instance());
    QCoreApplication::installTranslator(terms);
}

} // namespace quillmoor
