#pragma once
// One rendering operation: turns one message file of a job into a PDF at its archived path,
// with its attachment folder, document attributes, metadata attributes and tags.
// Operations run one at a time on the render queue's worker thread; everything that touches
// the shared web view runs on the main thread.

#include "MoreUtils.h"
#include "OperationQueue.h"
#include "RenderJob.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

class MailMessage;
class MimePart;
class QImage;
class QSizeF;
class QUrl;
namespace platform {
class StringEncoding;
class WebView;
struct WebPageLayout;
}

class RenderToPDF : public platform::Operation
{
public:
    RenderToPDF();
    virtual ~RenderToPDF();
    RenderToPDF(const RenderToPDF &) = delete;
    RenderToPDF &operator=(const RenderToPDF &) = delete;

    // ---- Configuration (set on the main thread before the operation is queued) ----
    QString itemPath;                  // full path of the message file
    // The job the message belongs to, shared by every operation of the run; never null (a job
    // of default values until set).
    std::shared_ptr<const RenderJob> job;
    QString destinationPDF;            // path of the PDF to write, computed by main()
    QString emailSubject;              // subject as the message reader decodes it
    std::shared_ptr<MailMessage> email; // the loaded message
    std::atomic<bool> loadingDone{false};
    // The file of each attachment in the attachment folder once writeAttachments has saved and
    // repaired them (by attachment index; empty for one that was not saved). The page shows
    // these files.
    QStringList savedAttachmentFiles;
    bool failed = false;                // the message could not be rendered

    // ---- Start-up, queue and error lines ----

    // The render queue: one operation at a time, in the order added, on its worker thread.
    // Made on first use.
    static platform::OperationQueue &opQ();
    // A new operation for the message file at path of the job, added to the render queue. The
    // queue keeps it until it has run.
    static std::shared_ptr<RenderToPDF> render(const QString &path, std::shared_ptr<const RenderJob> job);
    // Operations waiting on the render queue plus the one executing.
    static int operationCount();
    // "$XDG_CACHE_HOME/com.brindlewick.quillmoor/stuff.noindex/<relativePath>", created with its
    // intermediate folders (a failure is ignored).
    static QString cacheFolder(const QString &relativePath);
    // The renderer's cache folder "stuff.noindex" itself (not created here). "$XDG_CACHE_HOME"
    // counts only when it is an absolute path, else "~/.cache" is used.
    static QString cacheRoot();
    // Removes the work folders that processes which no longer run left in the cache folder.
    static void removeAbandonedWorkFolders();
    // The renderer's error lines: message and a line feed, UTF-8, to standard output in one write.
    void writeToErrorFile(const QString &message) const;

    // The process's file-list handle, opened at launch; none when the file list could not be
    // opened (nothing is recorded then).
    static std::shared_ptr<MoreUtils::LogFileHandle> fileListHandle();
    static void setFileListHandle(std::shared_ptr<MoreUtils::LogFileHandle> handle);

    // ---- Rendering pipeline of one message ----

    // Renders itemPath into destinationPDF, with attachments, metadata and file-list lines.
    // Runs on the render queue's worker thread.
    void main() override;

    // Removes folderPath with everything in it, but only when its real path lies inside the
    // renderer's cache folder; anything else is left alone. Errors are ignored.
    static void removeAllFilesUnder(const QString &folderPath);
    // True when nothing (file, folder or link) exists at path, under its file name as given or
    // in decomposed form (NFD).
    static bool needToBuildPDF(const QString &path);
    // path with its file name in decomposed form (NFD) when nothing exists there nor at path
    // itself; else the first free "<base> N.<ext>" for N from 1 to 1000; else the decomposed
    // path, which is taken. The folders of path are kept as they are.
    static QString findUnusedPath(const QString &path);
    // One file-list line for every file and folder below the attachment folder.
    void writeAttachmentInfoToRecordingFile();
    // The lock held from the page load to the metadata of a message; shared by all operations.
    static std::recursive_mutex &classLock();
    // How long the pipeline waits for a page to finish loading, in seconds.
    static constexpr double kLoadLimitSeconds = 20.0;

private:
    std::mutex loadMutex_;
    std::condition_variable loadFinished_;

public:
    // Marks the operation as failed: the error line "Could not render <message> into <PDF>:
    // <reason>" goes out and the process counts one more failed message (once per operation).
    void noteFailure(const QString &reason);
    // Operations of this process that failed; a run with failures does not end as done.
    static int failedCount();

    // ---- Web view rendering ----

    // The shared off-screen web view (960 x 500), made on the first call. Main thread only: any
    // other thread is a programming error and aborts the process.
    static platform::WebView *webViewForRenderingMainView();
    // Starts loading url in the shared web view and registers this operation for the finish
    // notification. Main thread.
    bool startLoadingURL(const QUrl &url);
    // The finish notification: the page load is done; wakes the worker waiting for it.
    void webViewProgressFinished();
    // Blocks the calling (worker) thread until the finish notification has come or limit has
    // passed; in the latter case the load counts as done (given up). True when it finished.
    bool waitUntilLoaded(std::chrono::milliseconds limit);
    // Prints the loaded page (or its chosen child frame) into destinationPDF, writes the PDF's
    // file-list line when the PDF was written (noteFailure otherwise, also for a page that
    // would print into too many pages or takes too long), unregisters the operation and lets
    // the main event loop turn. Main thread.
    bool turnWebViewToPDF();

    // Which document of a loaded page is printed, and on which route.
    struct PrintChoice
    {
        int childFrame = -1;   // index into the page's child frames; -1 for the main frame
        bool paginate = true;
    };
    // The frame: the last child whose lowercased name begins with "main" or "content"; else the
    // child with strictly the most data (more than the main frame too); else the main frame.
    // Only children whose document is a file in the main document's folder or below take part.
    // The route: one page when the document is wider than its frame and less than 2.2 times as
    // tall as wide; paginated otherwise.
    static PrintChoice choosePrintedFrame(const platform::WebPageLayout &page);

    // ---- Header values, preamble and tiny headers ----

    // The message date, never null (UTC): the Date field, else the date text of the first
    // Received field, read by MoreUtils::dateFromRFC2822EmailHeader; the reader's own date when
    // no format reads that text. Without any date text: 1 January 2001 00:00:00 UTC, and a
    // system-log line at every call.
    QDateTime getDate() const;

    // The text after the last ";" of the first Received field, unchanged (a leading blank
    // stays); none when there is no such field, it is empty or holds no ";".
    std::optional<QString> getDateStringFromOtherHeaders() const;

    // The first 10 To, 10 Cc or 3 Bcc recipients in the reader's display form, joined by ", ";
    // empty when there are none.
    QString getTo() const;
    QString getCc() const;
    QString getBcc() const;

    // A header template with its placeholders replaced, in this order: XXXX_From_XXXX,
    // XXXX_Date_XXXX (long date and time in the user's locale), XXXX_Bcc_XXXX, XXXX_Cc_XXXX,
    // XXXX_To_XXXX, XXXX_Subject_XXXX, XXXX_CSSPath_XXXX. The header values are text, escaped
    // as XML entities (the style sheet's path goes in as it is). None for no template.
    std::optional<QString> fillInPreambleFields(const std::optional<QString> &templateText) const;

    // The text with & < > " ' replaced by their XML entities (the ampersand first).
    static QString convertToXMLEntities(const QString &text);

    // The tiny headers of a message file: its raw header lines (first 4096 bytes, at most 77
    // lines, up to and including the first short line after the second), escaped, in a
    // small-print paragraph (tinyHeadersOpening ... "</p>"). The skipped marker instead when
    // dontAddTinyHeaders (the job's). Never empty.
    static QString htmlFragmentForEmailHeader(const QString &messagePath, bool dontAddTinyHeaders = false);

    // The opening tag of the tiny headers' paragraph: one absolute small size on every route,
    // left to right, wrapping within the page, untouched by the message's styles.
    static QString tinyHeadersOpening();

    // End tags that close what a message's HTML left open (links, font and other formatting
    // elements, spans, divisions, lists, tables), so that what follows stands at the level of
    // the body. End tags of elements that are not open are ignored by the HTML parser.
    static QString closingTagsForOpenElements();

    // The index just after the ">" that closes the first occurrence of tag in html
    // (case-sensitive), or -1.
    static qsizetype indexOfEndOfFirst(const QString &tag, const QString &html);

    // Where to insert just after the opening html, head or body tag: the tag is looked for in
    // all lower case, then in all upper case. kTagNotFound when neither occurs.
    static constexpr qsizetype kTagNotFound = -1;
    static qsizetype endOfHtmlTag(const QString &html);
    static qsizetype endOfHeadTag(const QString &html);
    static qsizetype endOfBodyTag(const QString &html);

    // The renderer's resources (templates and style sheet): "<name>.<type>" in the resource
    // folder, which is "resources" beside the running executable unless set otherwise. Empty
    // when there is no such file.
    static QString pathForResource(const QString &name, const QString &type);
    static void setResourceFolder(const QString &folder);
    static QString resourceFolder();
    // A text resource read as UTF-8; none when it is missing or unreadable.
    static std::optional<QString> resourceText(const QString &name, const QString &type);

    // ---- Character sets ----

    // The encoding (see platform/mail/TextEncoding.h; values named below) for an
    // internet character-set name: empty gives UTF-8 (4); the lower-cased name is matched
    // exactly against a fixed table of common names; any other name goes to the IANA name
    // lookup, and a name it does not know gives Windows Latin 1 (12). Never fails.
    static platform::StringEncoding stringEncodingFromInternetCharset(const QString &charset);

    // Whether the HTML text declares its character set in its head: a "charset=" or
    // "encoding=" (any case) whose first occurrence begins before the first "</head>".
    bool stringHasCharacterSetEncoded(const QString &html) const;

    // Rewrites the HTML's character-set declarations (XML declaration, meta elements of the
    // head; see platform/mail/HtmlCharset.h) to "utf-8", in place. Leaves a text that
    // stringHasCharacterSetEncoded finds no declaration in unchanged.
    void setHTMLCharacterSetToUTF8(QString &html) const;

    // ---- Message HTML: unpacked-HTML route ----

    // Makes a new work folder under the cache folder ("renderToPDF/<time>_<counter>_<pid>_
    // <random>") and writes the message's page into it as "thisEmail.html": the reader's HTML
    // with its related parts adapted for rendering, or the plain-text page. Returns the page's
    // path whether or not it could be written.
    QString createHTML();

    // Adapts the HTML that the reader unpacked at path, in place: style sheet link, base tags,
    // attachment objects, picture names, preamble, attachment list and tiny headers; written
    // back in an encoding that agrees with its own character-set declaration.
    void modifyUnpackedHTMLForRendering(const QString &path);

    // Removes up to 10 base tags (each closing within 250 characters) unless one points to an
    // "http:" address.
    static void removeBaseRefXMSGTag(QString &html);

    // Turns up to 100 of Apple Mail's attachment objects into img elements.
    static void hackImageObjectsToImages2(QString &html);

    // Copies every picture of imageFolder whose name holds a double quote to a name with
    // blanks instead, and points the page's references at the copy.
    static void fixBadCharactersInImageFileNames(QString &html, const QString &imageFolder);

    // ---- Attachment pictures and list ----

    // Saves the attachments into <folder>/wqAttachments (replacing same-named files), writes a
    // PNG picture of each into <folder>/wqImages ("Image<k>.png", k the 1-based position in the
    // folder listing) and appends an img element per written picture to the page. A file that
    // comes out empty there takes the content of its repaired file in the attachment folder.
    // At most 50 pictures are made.
    void addAttachmentImages(QString &page, const QString &folder);

    // Puts the list of attachments ("Attached: <name>, <size> MB", decimal megabytes, the name
    // escaped as text) before the page's first "</html>" (else "</HTML>", else at the end). The
    // size is that of the attachment's file in the attachment folder when it has been saved
    // there, else the reader's. Beyond 1000 attachments the list ends with "… and <n> more
    // attachments in the attachment folder".
    void addAttachmentLines(QString &page) const;

    // A picture of a file at most size: its preview (drawn as an icon below 400 pixels wide),
    // else its file-type icon. A file that claims a previewable type but cannot be decoded is
    // logged to the system log and gets its icon.
    static QImage createImage(const QString &path, const QSizeF &size);

    // The file-type icon of a file at exactly size.
    static QImage workspaceIconForPath(const QString &path, const QSizeF &size);

    // The image encoded as PNG, or as JPEG of the given quality (0 to 1); empty for a null
    // image or when encoding fails.
    static QByteArray dataForCGImage(const QImage &image, bool makeJPEG, float quality);

    // ---- Plain-text route ----

    // Writes the plain-text page of the message to pagePath in UTF-8: the filled start
    // template, one div per line of the plain text (escaped as text, each line with its own
    // direction: dir="auto"; without the mail store's property-list trailer), the attachment
    // pictures and list, and the end template with the tiny headers.
    void createTextHTML(const QString &pagePath);

    // The plain text of a message: the reader's plain-text body, or the text/plain parts of a
    // multipart/mixed message joined when they are at least as long. None only when the
    // message is not multipart/mixed and has no plain-text body.
    static std::optional<QString> getPlainTextBody(const MailMessage &message);

    // The plain text of the message file cut before the property-list trailer of the mail
    // store, read through "fixed.eml" in the folder of pagePath; the message's own plain-text
    // body when the file has no trailer or cannot be read.
    std::optional<QString> removeAppleXMLCrap(const QString &pagePath) const;

    // ---- Attachments and repair of partial messages ----

    // Saves the message's attachments into the attachment folder (made only when there is at
    // least one), fills files that come out empty from the part files beside a partial message
    // and from the mail store's attachments folder, and writes "Could be missing/corrupt
    // attachments for : <PDF path>" to standard output when files stay empty. Records the
    // saved files in savedAttachmentFiles. Runs before the page is made, so that the page shows
    // the repaired files.
    void writeAttachments();

    // The PDF path without its extension, followed by " (attachments)".
    QString attachmentFolder() const;

    // Whether a direct entry of the folder (hidden ones included) reports a size of 0.
    bool checkForZeroLengthFiles(const QString &folder) const;

    // Fills the empty files of the attachment folder from the message's part files. A single
    // leftover part goes into the only attachment while that one's file is still empty; other
    // leftovers become "Unknown <k>" files.
    void repairPartialEMLXAttachments(const QString &folder);

    // The message's part files that exist: base.i.emlxpart and base.i.j.emlxpart for i, j from
    // 1 to 9 in that order, where base is itemPath without its last two extensions.
    QStringList emlxparts() const;

    // Fills one empty file with the part that fits its attachment's announced size
    // ("X-Apple-Content-Length"); the attachment is the one whose saved name is the file's
    // (compared in composed form, NFC).
    void repairAttachmentFromPartial(const QString &path, QStringList &partsLeft);

    // Decodes the best-fitting part of partsLeft into path and takes it off the list: the first
    // part when attachmentSize is 0, otherwise the one with the lowest (a - s) / s below 1e7.
    void writeAttachmentFromPart(const QString &path, qint64 attachmentSize, QStringList &partsLeft);

    // Writes a part file's body to toPath: base64-decoded when the file is UTF-8 text in
    // base64, else quoted-printable decoded. Nothing is written when neither works.
    void extractData(const QString &partPath, const QString &toPath);

    // Fills empty files with same-named files found below the mail store's attachments folder
    // of the message (names compared in composed form, NFC), and copies everything found there
    // into folder/"recovered".
    void attemptLastDitchRepairForZeroLengthFiles(const QString &folder);

    // The mail store's attachments folder of the message: itemPath with every "/Messages/"
    // replaced by "/Attachments/", without its last two extensions.
    QString storeAttachmentsFolder() const;

    // ---- PDF metadata, metadata attributes and tags ----

    // An error of the metadata-attribute layer: a domain ("openmeta" or "NSPOSIXErrorDomain"),
    // a code and a user-info dictionary whose single key "info" holds a text.
    struct MetadataError
    {
        QString domain;
        qint64 code = 0;
        QVariantMap userInfo;
        QString info() const { return userInfo.value(QStringLiteral("info")).toString(); }
    };

    // Stamps destinationPDF, when it opens as a PDF, with Subject, Title, CreationDate, Author
    // and Keywords, the message date as its time stamp, the sender and To recipients as
    // metadata attributes, and its tags (setMailtags). Every failure is ignored.
    void setFileInfo();

    // Tags, then keywords, each text once: later texts equal to an earlier one without regard
    // to case are left out. None counts as empty.
    static QStringList combineTags(const std::optional<QStringList> &tags,
                                   const std::optional<QStringList> &keywords);

    // Gives destinationPDF the keywords of the message's "X-Mailtags" header followed by the
    // source file's tags that are not among them. Writes nothing when that list is empty, or
    // when the header is valid JSON but not an object with an array "mailTagsKeyWords".
    void setMailtags();

    // The tags of the file at path (the desktop's file tags), or none and *error.
    static std::optional<QStringList> getAppleTags(const QString &path,
                                                   std::optional<MetadataError> *error = nullptr);

    // Replaces the tags of the file at path; returns the error, or none on success.
    static std::optional<MetadataError> setAppleTags(const QStringList &tags, const QString &path);

    // "com.apple.metadata:" followed by the attribute name.
    static QString spotlightKey(const QString &name);

    // setXAttr / getXAttr with the attribute name spotlightKey(metaDataKey).
    static std::optional<MetadataError> setXAttrMetaData(const std::optional<QVariant> &value,
                                                         const QString &metaDataKey,
                                                         const QString &path);
    static std::optional<QVariant> getXAttrMetaData(const QString &metaDataKey, const QString &path,
                                                    std::optional<MetadataError> *error = nullptr);

    // Stores value as a binary property list of at most 4096 bytes in the extended attribute
    // key of path (a symbolic link there is not followed); none removes the attribute.
    // Returns the error, or none on success.
    static std::optional<MetadataError> setXAttr(const std::optional<QVariant> &value,
                                                 const QString &key, const QString &path);

    // The property list stored in the extended attribute name of path (read through a buffer of
    // 8192 bytes), or none. A missing attribute gives none and leaves *error untouched.
    static std::optional<QVariant> getXAttr(const QString &name, const QString &path,
                                            std::optional<MetadataError> *error = nullptr);

    // "errno error: <n>, <the system's message for n>".
    static QString errnoString(int errnum);

};
