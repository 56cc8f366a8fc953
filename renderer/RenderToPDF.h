#pragma once
// One rendering operation: turns one message file of a job into a PDF at its archived path,
// with its attachment folder, document attributes, metadata attributes and tags.
// Operations run one at a time on the render queue's worker thread; everything that touches
// the shared web view runs on the main thread.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <memory>
#include <optional>

class MailMessage;
class MimePart;

class RenderToPDF
{
public:
    RenderToPDF();
    virtual ~RenderToPDF();
    RenderToPDF(const RenderToPDF &) = delete;
    RenderToPDF &operator=(const RenderToPDF &) = delete;

    // ---- Configuration (set on the main thread before the operation is queued) ----
    QString itemPath;                  // full path of the message file
    QString destinationPDF;            // path of the PDF to write, computed by main()
    QString emailSubject;              // subject as the message reader decodes it
    QStringList foldersToExclude;      // from the job, "~" expanded
    QString destinationFolder;         // from the job
    bool useDestinationAsIs = false;
    bool useDestinationAsIsYearMonth = false;
    bool skipDuplicates = true;
    std::shared_ptr<MailMessage> email; // the loaded message
    std::atomic<bool> loadingDone{false};

    // ---- Start-up, queue and error lines ----

    // ---- Rendering pipeline of one message ----
    virtual void main();

    // ---- Web view rendering ----

    // ---- Header values, preamble and tiny headers ----

    // ---- Character sets ----

    // ---- Message HTML: unpacked-HTML route ----

    // ---- Attachment pictures and list ----

    // ---- Plain-text route ----

    // ---- Attachments and repair of partial messages ----

    // ---- PDF metadata, metadata attributes and tags ----

};
