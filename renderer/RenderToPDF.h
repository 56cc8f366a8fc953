#pragma once
// One rendering operation: runs one message file of a job through the steps that turn it into
// a PDF at its archived path: the destination (here), the attachments (AttachmentSaver), the
// page (PageBuilder), the print (WebViewPrinter) and the stamp of the PDF (PdfStamper).
// Operations run one at a time on the render queue's worker thread; everything that touches
// the shared web view runs on the main thread.

#include "OperationQueue.h"
#include "RenderJob.h"
#include "RenderedMessage.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

class RenderToPDF : public platform::Operation, public RenderedMessage
{
public:
    RenderToPDF();
    ~RenderToPDF() override;

    // The render queue: one operation at a time, in the order added, on its worker thread.
    // Made on first use.
    static platform::OperationQueue &opQ();
    // A new operation for the message file at path of the job, whose destination folder is held
    // open as `destination`, added to the render queue. The queue keeps it until it has run.
    static std::shared_ptr<RenderToPDF> render(const QString &path, std::shared_ptr<const RenderJob> job,
                                               std::shared_ptr<const platform::HeldFolder> destination = nullptr);
    // Operations waiting on the render queue plus the one executing.
    static int operationCount();

    // Renders itemPath into destinationPDF, with attachments, metadata and file-list lines.
    // Runs on the render queue's worker thread.
    void main() override;

    // True when nothing (file, folder or link) exists at path, under its file name as given or
    // in decomposed form (NFD).
    static bool needToBuildPDF(const QString &path);
    // path with its file name in decomposed form (NFD) when nothing exists there nor at path
    // itself; else the first free "<base> N.<ext>" for N from 1 to 1000; else the decomposed
    // path, which is taken. The folders of path are kept as they are.
    static QString findUnusedPath(const QString &path);
    // "<base> N.<ext>" of path, its file name in decomposed form.
    static QString numberedPath(const QString &path, int n);
    static constexpr int kMostNumberedNames = 1000;

    // Where the PDF of the message goes when duplicates are skipped: path when nothing is
    // there; none when the message's own PDF is there already (at path or a numbered name
    // before the first free one); else the first free numbered name. Every name taken by PDFs of
    // other messages: none, and *allTaken.
    static std::optional<QString> pathForThisMessage(const QString &path, const platform::MessageSource &source,
                                                     bool *allTaken);
    // Whether the entry at existing is the PDF of that message: a PDF this process made of it,
    // or a regular file that records that message, or one that records no message at all (made
    // before PDFs recorded theirs).
    static bool isPdfOf(const QString &existing, const platform::MessageSource &source);
    // The lock held from the page load to the metadata of a message; shared by all operations.
    static std::recursive_mutex &classLock();

private:
    // The steps of main, from loading the message to its last file-list line.
    void renderMessage();
    // The PDF's path for a message of that date under the job's options; none when the
    // message is not archived.
    std::optional<QString> archivedPathFor(const QDateTime &date) const;
    // Sets destinationPDF for a message of that date: false when no PDF is to be made (not
    // archived, made before, or no free name, which fails the message).
    bool chooseDestination(const QDateTime &date);
    // Makes the folder of destinationPDF and the folders above it, below the job's destination
    // and only while that is there; false, and the message failed, when it could not.
    bool makeFolderOfPdf(const QString &pdfFolder);
    // Renames the printed and stamped part file to destinationPDF, never over a file that took
    // the name meanwhile: true when it did. A PDF of the same message there (another renderer
    // of the run made it) leaves the message done; anything else fails it.
    bool putPdfInPlace();
};
