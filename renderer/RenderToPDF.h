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

    // Saves the message's attachments into the attachment folder (made only when there is at
    // least one), fills files that come out empty from the part files beside a partial message
    // and from the mail store's attachments folder, and writes "Could be missing/corrupt
    // attachments for : <PDF path>" to standard output when files stay empty.
    void writeAttachments();

    // The PDF path without its extension, followed by " (attachments)".
    QString attachmentFolder() const;

    // Whether a direct entry of the folder (hidden ones included) reports a size of 0.
    bool checkForZeroLengthFiles(const QString &folder) const;

    // Fills the empty files of the attachment folder from the message's part files; a single
    // leftover part goes into the only attachment, other leftovers into "Unknown <k>" files.
    void repairPartialEMLXAttachments(const QString &folder);

    // The message's part files that exist: base.i.emlxpart and base.i.j.emlxpart for i, j from
    // 1 to 9 in that order, where base is itemPath without its last two extensions.
    QStringList emlxparts() const;

    // Fills one empty file with the part that fits its attachment's announced size
    // ("X-Apple-Content-Length"); the attachment is the one whose saved name is the file's.
    void repairAttachmentFromPartial(const QString &path, QStringList &partsLeft);

    // Decodes the best-fitting part of partsLeft into path and takes it off the list: the first
    // part when attachmentSize is 0, otherwise the one with the lowest (a - s) / s below 1e7.
    void writeAttachmentFromPart(const QString &path, qint64 attachmentSize, QStringList &partsLeft);

    // Writes a part file's body to toPath: base64-decoded when the file is UTF-8 text in
    // base64, else quoted-printable decoded. Nothing is written when neither works.
    void extractData(const QString &partPath, const QString &toPath);

    // Fills empty files with same-named files found below the mail store's attachments folder
    // of the message, and copies everything found there into folder/"recovered".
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
