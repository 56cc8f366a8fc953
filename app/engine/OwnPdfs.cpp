#include "OwnPdfs.h"

#include "FolderWalker.h"
#include "MessageSource.h"
#include "MoreUtils.h"
#include "ReferenceDate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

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

QStringList OwnPdfs::foldersFor(const std::vector<RenderJob> &jobs)
{
    QStringList folders;
    QSet<QString> seen;
    const auto add = [&](const QString &folder) {
        if (!seen.contains(folder)) {
            seen.insert(folder);
            folders << folder;
        }
    };
    // Messages of one mailbox share their year and month folders: each is listed once.
    QSet<QString> dated;
    const auto addDateFoldersUnder = [&](const QString &folder) {
        if (dated.contains(folder))
            return;
        dated.insert(folder);
        for (const QString &month : dateFoldersUnder(folder))
            add(month);
    };
    for (const RenderJob &job : jobs) {
        const QString destination = job.destinationFolder;
        if (destination.isEmpty())
            continue;
        if (job.useDestinationAsIsYearMonth)
            addDateFoldersUnder(destination);
        else if (job.useDestinationAsIs)
            add(destination);
        // The mailbox folders mirrored under the destination, where the renderer puts the PDF of
        // a job without those flags and where the text-based PDF always goes, named for Windows
        // or not.
        for (const QString &messagePath : job.emlFiles) {
            for (const bool windowsFriendly : {false, true}) {
                const std::optional<QString> archived = MoreUtils::archivedPath(
                    messagePath, QString(), platform::referenceDate(), job.foldersToExclude, destination, windowsFriendly);
                if (!archived || archived->isEmpty())
                    continue;
                // <mirrored folders>/<year>/<month>/<name>
                addDateFoldersUnder(QFileInfo(QFileInfo(QFileInfo(*archived).path()).path()).path());
            }
        }
    }
    return folders;
}

OwnPdfs::Found OwnPdfs::find(const QString &messagePath, const RenderJob &job)
{
    return findAll({job.withEmlFiles({messagePath})}).value(QDir::cleanPath(messagePath), Found::None);
}

QHash<QString, OwnPdfs::Found> OwnPdfs::findAll(const std::vector<RenderJob> &jobs)
{
    QSet<QString> wanted;
    for (const RenderJob &job : jobs)
        for (const QString &messagePath : job.emlFiles)
            wanted.insert(QDir::cleanPath(messagePath));
    QHash<QString, Found> found;
    if (wanted.isEmpty())
        return found;
    for (const QString &folder : foldersFor(jobs)) {
        for (const platform::FolderEntry &entry :
             platform::listFolder(QFile::encodeName(folder).toStdString(), platform::ListOrder::AsListed)) {
            // A PDF under its name is whole; part files are hidden.
            const QString name = QFile::decodeName(QByteArray::fromStdString(entry.name));
            if (entry.type != DT_REG || name.startsWith(QLatin1Char('.')) || !name.endsWith(QLatin1String(".pdf")))
                continue;
            const QString pdf = folder + QLatin1Char('/') + name;
            const auto known = recorded_.constFind(pdf);
            if (known != recorded_.constEnd() && !wanted.contains(*known))
                continue;
            // Read when first seen, and again when it is one looked for: another PDF may have
            // taken its name since.
            const std::optional<platform::MessageSource> source = platform::MessageSource::recordedOn(pdf);
            recorded_.insert(pdf, source ? source->messageFile : QString());
            if (!source || !wanted.contains(source->messageFile))
                continue;
            // The PDF the renderer made counts over a text-based one.
            if (!platform::MessageSource::isMarkedTextBased(pdf))
                found.insert(source->messageFile, Found::Rendered);
            else if (found.value(source->messageFile, Found::None) != Found::Rendered)
                found.insert(source->messageFile, Found::TextBased);
        }
    }
    return found;
}
