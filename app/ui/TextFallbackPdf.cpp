#include "TextFallbackPdf.h"

#include "FallbackTextView.h"
#include "FileDates.h"
#include "FileEntries.h"
#include "MessageFileText.h"
#include "MoreUtils.h"
#include "QuillmoorSettings.h"
#include "ReferenceDate.h"
#include "ViewToPdf.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>


namespace {

// The Subject value of the file's head without the carriage return of a CR LF line end, or the
// file's name when the head has no Subject line.
QString subjectOf(const QString &messagePath)
{
    std::optional<QString> subject = platform::subjectFromHeaderOfEmail(messagePath);
    if (!subject)
        return QFileInfo(messagePath).fileName();
    if (subject->endsWith(QLatin1Char('\r')))
        subject->chop(1);
    return *subject;
}

} // namespace

QDateTime TextFallbackPdf::messageFileDate(const QString &messagePath)
{
    if (std::optional<QDateTime> created = platform::fileCreationDate(messagePath))
        return *created;
    return platform::referenceDate();
}

QString TextFallbackPdf::writeEMLX(const QString &messagePath, const QString &destination,
                                   const QStringList &foldersToExclude)
{
    Q_ASSERT(QCoreApplication::instance() == nullptr
             || QThread::currentThread() == QCoreApplication::instance()->thread());

    const QString subject = subjectOf(messagePath);
    const QDateTime date = messageFileDate(messagePath);
    const std::optional<QString> pdf =
        MoreUtils::archivedPath(messagePath, subject, date, foldersToExclude, destination,
                                MoreUtils::windowsFriendlyFilenames() || QuillmoorSettings::makeWindowsFriendlyFilenames());
    if (!pdf || pdf->isEmpty())
        return {};

    QDir().mkpath(QFileInfo(*pdf).path());
    if (platform::entryExists(*pdf))
        return {};

    FallbackTextView view(kViewWidth, kViewHeight);
    const std::optional<QString> text = platform::stringFromFileHead(messagePath, 0);
    if (text && !text->isEmpty()) {
        view.setPlainText(*text);
        platform::renderViewToPdf(&view, *pdf, false);
    }

    return *pdf;
}
