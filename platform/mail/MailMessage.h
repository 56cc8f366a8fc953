#pragma once
// E-mail message reader over GMime 3: loads a message file (.eml, or the .emlx form of the mail
// store) and answers for its header fields, sender, recipients, subject, date, plain-text body,
// HTML body with its related parts, and attachments.
//
// Mail is hostile input: nothing here throws or crashes on a malformed message. A file that
// cannot be read or parsed loads as an empty message (no header fields, no body, no
// attachments), and every query then gives its "nothing" value as documented below.
//
// A MailMessage is used by one thread at a time. Different messages may be used on different
// threads at once.

#include "MimePart.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>

class MailMessage
{
public:
    MailMessage();
    ~MailMessage();
    MailMessage(const MailMessage &) = delete;
    MailMessage &operator=(const MailMessage &) = delete;

    // ---- Loading ----

    // Loads the message file at path, replacing whatever the object held. Accepts the plain
    // message form (.eml) and the mail store's form (.emlx): when the first line holds only a
    // decimal byte count, that line is skipped and the rest is parsed; the property-list
    // trailer that follows the message stays where it is (in the body of a single-part message,
    // in the epilogue of a multipart one). A text without header lines loads as a message
    // without header fields whose untyped body is that text. Returns false when the file
    // cannot be read, is empty or is not a message (bytes holding a NUL and no header lines);
    // the object then holds an empty message. Resets the replace setting to on. Only a regular
    // file of less than kMaxMessageFileSize bytes is read; the file is opened without waiting,
    // so a FIFO or a device at the path is never read from (and loads as an empty message).
    bool loadFromFile(const QString &path);

    // The same for the bytes of a message file already read; path names the file in log lines
    // and for its modification time (readerDate).
    bool loadFromData(QByteArray bytes, const QString &path);

    // Message files of this size and more are not read.
    static constexpr qint64 kMaxMessageFileSize = (qint64(1) << 31) - 1;

    // Whether the message holds parts nested deeper than the multiparts the reader looks into
    // (kMostNestedMultiparts): what lies below is left out of its bodies and attachments.
    bool hasPartsNestedTooDeeply() const;
    static constexpr int kMostNestedMultiparts = 1000;

    // ---- Header values ----

    // The decoded subject (encoded words decoded, raw 8-bit text through fallback character
    // sets, unfolded, trimmed); empty when the message has none.
    QString subjectText() const;

    // The (first) sender in display form: the display name in double quotes, a blank and the
    // address in angle brackets ("\"Ann Lee\" <ann@example.com>"), or the bare address when it
    // has no name. Empty when there is no From field or it holds no address that can be parsed.
    QString senderText() const;

    // The sender's decoded display name; when the From field holds no address that can be
    // parsed, its raw (unfolded, decoded, trimmed) text. Empty when there is none.
    QString senderName() const;

    // The sender's address alone ("ann@example.com"); empty when there is none.
    QString senderAddress() const;

    // The number of To recipients (addresses inside groups count one by one).
    int toCount() const;

    // To recipient at a 0-based index in display form (as senderText); none past the last.
    std::optional<QString> toRecipientAt(int index) const;

    // The address of To recipient i; an empty text past the last (never none).
    QString toAddressAt(int index) const;

    // Cc and Bcc recipient at a 0-based index in display form; none past the last.
    std::optional<QString> ccRecipientAt(int index) const;
    std::optional<QString> bccRecipientAt(int index) const;

    // The value of the first header field of that name (matched without regard to case):
    // unfolded, encoded words decoded, trimmed. None when there is no such field; a field that
    // is present but empty gives an empty text.
    std::optional<QString> headerFieldValue(const QString &name) const;

    // The reader's own date of the message, never null, in UTC: the Date field; else the
    // Delivery-Date field; else the date after the last ";" of the first Received field;
    // else the file's modification time; else 1 January 2001 00:00:00 UTC.
    QDateTime readerDate() const;

    // The message's character-set name: the charset parameter of the message's own
    // Content-Type, else that of its HTML body, else that of its plain-text body; as written in
    // the message (not lower-cased). Empty when there is none.
    QString charsetName() const;

    // ---- Bodies ----

    // Whether the message has an HTML body: a text/html part that is not an attachment (parts
    // of attached messages do not count).
    bool hasHTMLPart() const;

    // The plain-text body decoded to text, none when the message has none: of a
    // multipart/report the plain text of its first sub-part; of a single-part message typed
    // text/plain or untyped, its body; of a multipart/mixed message its first part when that is
    // text/plain or untyped; otherwise the first text/plain body among the alternative bodies.
    // A top-level multipart without any sub-part gives its prologue text.
    std::optional<QString> plainTextBody() const;

    // The root MIME part, independent of this object's lifetime; none for an empty message.
    std::optional<MimePart> mimeTree() const;

    // Writes the HTML body into folder/fileName and its related parts into folder/partsFolder
    // (created here): the parts of the HTML's multipart/related container other than the HTML
    // itself, or without such a container the parts beside the HTML part. Every reference of
    // the HTML to such a part (cid: URLs anywhere, content locations in src, href, background
    // and data attributes) is rewritten to partsFolder + "/" + the part's file name. File names
    // are the parts' own names (Content-Disposition filename, Content-Type name or the last
    // segment of Content-Location), made safe for the file system (no folder separators, no
    // control characters, never "." or ".."; "%" and "#" become "_"); parts without a name get
    // "part<N>.<extension of its type>"; clashing names get "_<N>" before the extension.
    // When the HTML stands in a multipart/mixed with further inline HTML pieces after it (the
    // way some mailers put pictures between paragraphs), those pieces' bodies and the inline
    // pictures between them (as <img> elements, unless the page refers to them already) are
    // added, in order, before the page's closing body tag.
    // The file is written in the character set that the HTML declares (its XML declaration's,
    // else its first meta element's; see HtmlCharset.h), and any other declaration is changed
    // to name that set too; when it declares none, declares one unknown here or one that
    // cannot hold its text, it is written in UTF-8 (and every declaration is changed to name
    // utf-8).
    // Returns false when the message has no HTML body or the HTML file cannot be written.
    bool writeHTMLWithParts(const QString &folder, const QString &fileName,
                            const QString &partsFolder) const;

    // ---- Attachments ----
    //
    // Attachments are the leaf parts (and attached messages, message/rfc822, as one part each)
    // that are not body text: every part whose Content-Disposition is "attachment" or that has
    // a file name, and every part that is not text/plain, text/html or text/enriched - except
    // the parts of a multipart/related container that its HTML refers to (cid: or content
    // location) and that are not marked as attachments, which show in the page itself.
    // Ordered as in the message.

    // The number of attachments.
    int attachmentCount() const;

    // The attachment's name at a 0-based index; none past the last. Before a save this is its
    // name as the message gives it, decoded (the Content-Disposition filename, else the
    // Content-Type name, else a Content-Location value holding a ".", else "attachedFile."
    // and an extension for its type, "dat" without one), not yet made safe. After a save into
    // a folder it is the name under which it was saved there.
    std::optional<QString> attachmentFileName(int index) const;

    // The attachment's size in bytes, decoded from its transfer coding; 0 past the last.
    qint64 attachmentSize(int index) const;

    // The value of a header field of the attachment's part (as headerFieldValue); none when
    // absent or past the last attachment.
    std::optional<QString> attachmentHeader(int index, const QString &fieldName) const;

    // Whether saveAttachments replaces existing files of the same name (on after every load)
    // or picks a free name next to them.
    void setReplaceExisting(bool replace);

    // Writes every attachment, decoded, into the existing folder. Names:
    // 1. the attachment's name (see attachmentFileName);
    // 2. a name beginning with "http://" or "https://" (any case) is replaced by the
    //    Content-Type name when there is one, else by "attachment.dat" with step 5's random part;
    // 3. "|" becomes "_"; "<", ">", "*", "?" are removed; only the text after the last "/" or
    //    "\" stays; ":" becomes "_" unless the first colon is the second character after an
    //    ASCII letter; control characters are removed; names that end up empty, "." or ".."
    //    become "attachedFile.<ext>"; names longer than the file system takes are shortened
    //    before the extension;
    // 4. replacing on: a file of that name is replaced (a folder of that name is not, and a
    //    symbolic link is replaced by the file, never followed);
    // 5. replacing off: when the name is taken, the text before its last "." gets "_" and four
    //    random characters (A-Z, 0-9); a name without "." gets ".tmp" first, an empty one is "x";
    //    at most 201 draws, after which the attachment is not saved; but when the taken name,
    //    or one of its earlier "_XXXX" variants, is a file holding exactly these bytes (the same
    //    attachment saved by an earlier run), that file is used and nothing is written;
    // 6. the name used becomes the attachment's attachmentFileName;
    // 7. the bytes are those of the body decoded from its transfer coding, in the body's own
    //    character set.
    // A message with more than 50000 attachments saves none. Returns true when every attachment
    // was saved; false when any could not be (the others are still saved), when there are too
    // many, or when the folder does not exist.
    bool saveAttachments(const QString &folder);

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};
