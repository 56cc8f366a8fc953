// The run and its destination: taking it, noticing that it has gone, and the summary at the end
// of the run, written where the user can find it.

#include "RenderEmailFolders.h"

#include "LineAppend.h"
#include "SystemLog.h"

#include <algorithm>
#include <cstring>

namespace {

QString goneText(const QString &dest)
{
    return QStringLiteral("The destination folder %1 is gone: the run stopped").arg(dest);
}

} // namespace

bool RenderEmailFolders::claimDestination(const QString &dest)
{
    if (place_.claim(dest) != RunDestination::Claim::HeldByAnother)
        return true;
    const QString text = QStringLiteral("Another Quillmoor is archiving into %1; this run did not start").arg(dest);
    platform::systemLog(text);
    reportProgress(text);
    return false;
}

bool RenderEmailFolders::destinationGone()
{
    if (destinationGone_.load())
        return true;
    if (!place_.isGone())
        return false;
    if (destinationGone_.exchange(true))
        return true;
    cancel();
    killRemainingTasks();
    const QString text = goneText(destination());
    platform::systemLog(text);
    reportProgress(text);
    return true;
}

void RenderEmailFolders::writeSummary(const QString &dest)
{
    const int64_t done = numberDone();
    const int64_t failed = numberFailed();
    const int64_t lost = numberFallbackFailed();
    reportProgress(QStringLiteral("Archived %1 emails in: %2.").arg(done).arg(dest));
    if (failed > 0)
        reportProgress(QStringLiteral("Some (over %1) emails used text based archiving. See the file "
                                      "'Quillmoor Log.txt'")
                           .arg(failed));
    if (lost > 0)
        reportProgress(QStringLiteral("%1 emails could not be archived, not even as text. See the file "
                                      "'Quillmoor Log.txt'")
                           .arg(lost));

    QStringList lines{QStringLiteral("Archived %1 unseen emails to: %2, ").arg(done).arg(dest)};
    // A stopped run says so, and what it left: the message files it found (counted before the
    // walk) that it neither archived nor gave up on. Those of jobs it stopped are archived when
    // their PDFs were put in place before the renderer ended.
    if (isCancelled())
        lines << QStringLiteral("The run was stopped before its end: %1 of the %2 message files it found were left "
                                "unfinished")
                     .arg(std::max<int64_t>(0, numberToDo() - done - failed - lost - numberFoundArchived()))
                     .arg(numberToDo());
    if (failed > 0)
        lines << QStringLiteral("Some emails had text based archiving");
    if (lost > 0)
        lines << QStringLiteral("%1 emails could not be archived, not even as text").arg(lost);

    const bool seenGoneBefore = destinationGone_.load();
    const bool gone = destinationGone();
    bool written = !gone;
    for (const QString &line : std::as_const(lines))
        written = !gone && log_.writeToErrorFile(line) && written;
    if (!written) {
        // Nobody would read the summary in the log: the system log and standard error get it.
        if (!gone)
            platform::systemLog(QStringLiteral("The log %1 could not take the summary of the run; it follows")
                                    .arg(log_.errorFilePath().isEmpty() ? dest : log_.errorFilePath()));
        for (const QString &line : std::as_const(lines))
            platform::systemLog(line);
    }

    // The last text of the run stays on the status line.
    if (gone) {
        if (seenGoneBefore)
            reportProgress(goneText(dest));
    } else if (log_.lostLines() > 0) {
        const int error = log_.firstWriteError();
        const QString where = written ? QString() : QStringLiteral("; its summary is in the system log");
        if (platform::isNoRoomError(error))
            reportProgress(QStringLiteral("The disk is full: %1 lines of %2 could not be written%3")
                               .arg(log_.lostLines())
                               .arg(log_.errorFilePath(), where));
        else
            reportProgress(QStringLiteral("%1 lines of %2 could not be written (%3)%4")
                               .arg(log_.lostLines())
                               .arg(log_.errorFilePath(), QString::fromLocal8Bit(std::strerror(error)), where));
    } else if (!written) {
        reportProgress(QStringLiteral("No log could be made in %1; the summary is in the system log").arg(dest));
    }
}
