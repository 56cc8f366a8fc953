#pragma once
// The message one rendering operation is working on, and how it went: what every step of the
// operation reads (the message file, its job, the loaded message, the PDF's path) and where a
// step reports that the message could not be rendered.

#include "HeldFolder.h"
#include "MessageSource.h"
#include "RenderJob.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

class MailMessage;

struct RenderedMessage
{
    RenderedMessage();
    ~RenderedMessage();
    RenderedMessage(const RenderedMessage &) = delete;
    RenderedMessage &operator=(const RenderedMessage &) = delete;

    // Full path of the message file, and the path of the PDF to write. While the message is
    // rendered on the worker thread, they change only through setDestinationPDF and forgetPaths,
    // so that its line can be written from the main thread (giveUp).
    QString itemPath;
    QString destinationPDF;
    // The job the message belongs to, shared by every operation of the run; never null (a job
    // of default values until set).
    std::shared_ptr<const RenderJob> job;
    // The job's destination folder, held open since the launch; the PDF's folder is made below
    // it only while it is there. None: opened when the message needs its folder.
    std::shared_ptr<const platform::HeldFolder> destination;
    // The hidden file beside it that the page is printed into and stamped in; renamed to
    // destinationPDF once complete. Empty: the page is printed into destinationPDF itself.
    QString partPDF;
    // The message file the PDF is made from, as the PDF records it.
    platform::MessageSource source;
    QString emailSubject;              // subject as the message reader decodes it
    std::shared_ptr<MailMessage> email; // the loaded message
    // The file of each attachment in the attachment folder once the attachments have been saved
    // and repaired (by attachment index; empty for one that was not saved). The page shows
    // these files.
    QStringList savedAttachmentFiles;
    std::atomic<bool> failed{false};    // the message could not be rendered
    QString failureReason;              // why, as its line gives it

    // The file the page is printed into and stamped in: partPDF, else destinationPDF.
    const QString &printedPDF() const { return partPDF.isEmpty() ? destinationPDF : partPDF; }

    void setDestinationPDF(const QString &path);
    // Forgets both paths at the end of the message's run (noteEnded).
    void forgetPaths();

    // The renderer's error lines: message and a line feed, UTF-8, to standard output in one write.
    void writeToErrorFile(const QString &message) const;
    // Marks the message as failed: the error line "Could not render <message> into <PDF>:
    // <reason>" ("into a PDF" while its PDF is not known yet) goes out and the process counts
    // one more failed message (once per message).
    void noteFailure(const QString &reason);
    // The message's run has ended, whichever way: rendered, left out or failed.
    void noteEnded();
    // Gives the message up from any thread (the process is about to end): noteFailure, unless
    // its run has ended already.
    void giveUp(const QString &reason);
    // Messages of this process that failed; a run with failures does not end as done.
    static int failedCount();

private:
    void failLocked(const QString &reason);

    std::mutex reportMutex_; // the paths as the worker changes them, failed and ended
    bool ended_ = false;
};
