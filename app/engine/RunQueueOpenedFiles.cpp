// Opened and dropped files: message files become one single-job run; every mbox file is cut
// into one ".eml" file per message under "000_eml_files" in the destination and archived by an
// mbox run of its own.

#include "FileEntries.h"
#include "MboxSplitter.h"
#include "QuillmoorSettings.h"
#include "MoreUtils.h"
#include "RunQueue.h"
#include "SystemLog.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// The extension of the path's last component: what follows its last dot (a leading dot of a
// hidden name starts no extension). Compared case-sensitively by the callers.
QString extensionOf(const QString &path)
{
    const QString name = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1) : QString();
}

// A path that came from a file name which is no UTF-8 text: its undecodable bytes became
// replacement characters, so the name no longer reaches the file.
bool lostItsName(const QString &path)
{
    if (!path.contains(QChar::ReplacementCharacter))
        return false;
    return !platform::entryExists(path);
}

// Whether the path is a folder; a path that cannot be examined counts as one.
bool isFolderOrUnknown(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return true;
    return S_ISDIR(info.st_mode);
}

bool exists(const QString &path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

} // namespace

std::shared_ptr<RenderEmailFolders> RunQueue::renderSeveralEmailsNow(const OpenedFiles &request)
{
    const QStringList &paths = request.filenames;
    const QString &destination = request.destination;
    if (destination.isEmpty()) {
        // Nowhere to put them: a split folder or a job without destination would land in "/".
        if (!paths.isEmpty())
            platform::systemLog(QStringLiteral("No destination folder for the opened files: %1")
                                    .arg(paths.join(QStringLiteral(", "))));
        return nullptr;
    }

    RenderJob job;
    job.mboxFiles = QStringList();
    for (const QString &path : paths) {
        const QString extension = extensionOf(path);
        if (extension == QLatin1String("eml") || extension == QLatin1String("emlx")) {
            if (lostItsName(path))
                platform::systemLog(QStringLiteral("Not archived, its file name is not UTF-8: %1").arg(path));
            else
                job.emlFiles << path;
        }
    }
    for (const QString &path : paths) {
        if (lostItsName(path)) {
            if (extensionOf(path) == QLatin1String("mbox"))
                platform::systemLog(QStringLiteral("Not split, its file name is not UTF-8: %1").arg(path));
            continue;
        }
        if (!isFolderOrUnknown(path)) {
            if (extensionOf(path) == QLatin1String("mbox"))
                *job.mboxFiles << path;
        } else {
            const QString inside = path + QStringLiteral("/mbox");
            if (exists(inside))
                *job.mboxFiles << inside;
        }
    }
    job.destinationFolder = destination;
    job.makeWindowsFriendlyFilenames = QuillmoorSettings::makeWindowsFriendlyFilenames();
    job.dontAddTinyHeaders = QuillmoorSettings::dontAddTinyHeaders();
    job.useDestinationAsIs = true;
    job.useDestinationAsIsYearMonth = false;
    job.skipDuplicates = false;

    for (const QString &mbox : *job.mboxFiles)
        renderMbox(mbox, {}, destination, true);

    if (job.emlFiles.isEmpty())
        return nullptr;

    auto run = std::make_shared<RenderEmailFolders>();
    run->setDestination(destination);
    run->setSingleJobDict(job);
    run->setUseDestinationAsIs(true);
    run->setUseDestinationAsIsYearMonth(false);
    run->setSkipDuplicates(false);
    addSingleJobRun(run);
    return run;
}

void RunQueue::renderMbox(const QString &mboxPath, const QStringList &foldersToExclude,
                          const QString &destinationFolder, bool useDestinationAsIs)
{
    Q_UNUSED(foldersToExclude);
    if (destinationFolder.isEmpty()) {
        platform::systemLog(QStringLiteral("No destination folder for the mbox file: %1").arg(mboxPath));
        return;
    }
    const QString splitFolder = destinationFolder + QStringLiteral("/000_eml_files/")
        + MoreUtils::dateTimeForEmail(QDateTime::currentDateTimeUtc());
    MboxSplitter::createEmlFiles(mboxPath, splitFolder);

    auto run = std::make_shared<RenderEmailFolders>();
    run->setFolders({splitFolder});
    run->setDestination(destinationFolder);
    run->setUseDestinationAsIs(useDestinationAsIs);
    run->setUseDestinationAsIsYearMonth(true);
    run->setSkipDuplicates(false);
    addToRunQueue(run);
}
