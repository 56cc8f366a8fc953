#include "OwnPdfs.h"

#include "FolderWalker.h"
#include "MessageSource.h"
#include "MoreUtils.h"
#include "ReferenceDate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

bool isNumber(const std::string &name)
{
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// The subfolders of a folder whose names are numbers: the year folders of a folder, or the month
// folders of a year folder.
QStringList numberedFolders(const QString &folder)
{
    QStringList folders;
    for (const platform::FolderEntry &entry : platform::listFolder(QFile::encodeName(folder).toStdString(), platform::ListOrder::AsListed))
        if (entry.type == DT_DIR && isNumber(entry.name))
            folders << folder + QLatin1Char('/') + QFile::decodeName(QByteArray::fromStdString(entry.name));
    return folders;
}

// The month folders below a folder's year folders.
QStringList dateFoldersUnder(const QString &folder)
{
    QStringList months;
    for (const QString &year : numberedFolders(folder))
        months << numberedFolders(year);
    return months;
}

} // namespace

QStringList OwnPdfs::foldersFor(const QString &messagePath, const RenderJob &job)
{
    const QString destination = job.destinationFolder;
    if (destination.isEmpty())
        return {};
    QStringList folders;
    if (job.useDestinationAsIsYearMonth)
        folders << dateFoldersUnder(destination);
    else if (job.useDestinationAsIs)
        folders << destination;
    // The mailbox folders mirrored under the destination, where the renderer puts the PDF of a job
    // without those flags and where the text-based PDF always goes, named for Windows or not.
    for (const bool windowsFriendly : {false, true}) {
        const std::optional<QString> archived = MoreUtils::archivedPath(messagePath, QString(), platform::referenceDate(),
                                                                        job.foldersToExclude, destination, windowsFriendly);
        if (!archived || archived->isEmpty())
            continue;
        // <mirrored folders>/<year>/<month>/<name>
        const QString mirrored = QFileInfo(QFileInfo(QFileInfo(*archived).path()).path()).path();
        for (const QString &month : dateFoldersUnder(mirrored))
            if (!folders.contains(month))
                folders << month;
    }
    return folders;
}

OwnPdfs::Found OwnPdfs::find(const QString &messagePath, const RenderJob &job)
{
    const QString message = QDir::cleanPath(messagePath);
    Found found = Found::None;
    for (const QString &folder : foldersFor(messagePath, job)) {
        for (const platform::FolderEntry &entry :
             platform::listFolder(QFile::encodeName(folder).toStdString(), platform::ListOrder::AsListed)) {
            // A PDF under its name is whole; part files are hidden.
            const QString name = QFile::decodeName(QByteArray::fromStdString(entry.name));
            if (entry.type != DT_REG || name.startsWith(QLatin1Char('.')) || !name.endsWith(QLatin1String(".pdf")))
                continue;
            const QString pdf = folder + QLatin1Char('/') + name;
            const auto known = recorded_.constFind(pdf);
            if (known != recorded_.constEnd() && *known != message)
                continue;
            // Read when first seen, and again when it is the one: another PDF may have taken
            // its name since.
            const std::optional<platform::MessageSource> source = platform::MessageSource::recordedOn(pdf);
            recorded_.insert(pdf, source ? source->messageFile : QString());
            if (!source || source->messageFile != message)
                continue;
            if (!platform::MessageSource::isMarkedTextBased(pdf))
                return Found::Rendered;
            found = Found::TextBased;
        }
    }
    return found;
}
