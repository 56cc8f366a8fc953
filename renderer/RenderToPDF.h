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

    // The encoding (a platform::StringEncoding value, see platform/TextEncoding.h) for an
    // internet character-set name: empty gives UTF-8 (4); the lower-cased name is matched
    // exactly against a fixed table of common names; any other name goes to the IANA name
    // lookup, and a name it does not know gives Windows Latin 1 (12). Never fails.
    static quint32 stringEncodingFromInternetCharset(const QString &charset);

    // Whether the HTML text declares its character set in its head: a "charset=" or
    // "encoding=" (any case) whose first occurrence begins before the first "</head>".
    bool stringHasCharacterSetEncoded(const QString &html) const;

    // Rewrites the HTML's character-set declaration to "utf-8", in place: the first
    // occurrence of the message's character-set name (email's charsetName, any case), else
    // the value after the first "charset=" or "encoding=" when it can be delimited. Leaves
    // a text without a declaration in its head unchanged.
    void setHTMLCharacterSetToUTF8(QString &html) const;

    // ---- Message HTML: unpacked-HTML route ----

    // ---- Attachment pictures and list ----

    // ---- Plain-text route ----

    // ---- Attachments and repair of partial messages ----

    // ---- PDF metadata, metadata attributes and tags ----

};
