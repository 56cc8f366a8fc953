#pragma once
// Builds the page of one message in a new work folder: the reader's HTML adapted for rendering,
// or a page made from the plain text; either with the header block, the attachments and the
// tiny headers. The attachments have been saved beside the PDF before (AttachmentSaver).

#include "RenderedMessage.h"

#include <QString>

#include <optional>

class MailMessage;

class PageBuilder
{
public:
    explicit PageBuilder(const RenderedMessage &message) : m_(message) {}

    // Makes a new work folder under the cache folder and writes the message's page into it as
    // "thisEmail.html": the reader's HTML with its related parts adapted for rendering, or the
    // plain-text page. Returns the page's path whether or not it could be written.
    QString createHTML() const;

    // Adapts the HTML that the reader unpacked at path, in place: style sheet link, base tags,
    // attachment objects, picture names, preamble, attachment list and tiny headers; written
    // back in an encoding that agrees with its own character-set declaration.
    void modifyUnpackedHTMLForRendering(const QString &path) const;

    // Writes the plain-text page of the message to pagePath in UTF-8: the filled start
    // template, one div per line of the plain text (escaped as text, each line with its own
    // direction: dir="auto"; without the mail store's property-list trailer), the attachment
    // pictures and list, and the end template with the tiny headers.
    void createTextHTML(const QString &pagePath) const;

    // The plain text of a message: the reader's plain-text body, or the text/plain parts of a
    // multipart/mixed message joined when they are at least as long. None only when the
    // message is not multipart/mixed and has no plain-text body.
    static std::optional<QString> getPlainTextBody(const MailMessage &message);

    // The plain text of the message file cut before the property-list trailer of the mail
    // store, read through "fixed.eml" in the folder of pagePath; the message's own plain-text
    // body when the file has no trailer or cannot be read.
    std::optional<QString> removeAppleXMLCrap(const QString &pagePath) const;

    // Saves the attachments into <folder>/wqAttachments (replacing same-named files), writes a
    // PNG picture of each into <folder>/wqImages ("Image<k>.png", k the 1-based position in the
    // folder listing) and appends an img element per written picture to the page. A file that
    // comes out empty there takes the content of its repaired file in the attachment folder.
    // At most 50 pictures are made.
    void addAttachmentImages(QString &page, const QString &folder) const;

    // Puts the list of attachments ("Attached: <name>, <size> MB", decimal megabytes, the name
    // escaped as text) before the page's first "</html>" (else "</HTML>", else at the end). The
    // size is that of the attachment's file in the attachment folder when it has been saved
    // there, else the reader's. Beyond 1000 attachments the list ends with "… and <n> more
    // attachments in the attachment folder".
    void addAttachmentLines(QString &page) const;

    // What the page says when the message's parts are nested deeper than the reader looks: its
    // body (or part of it) could not be shown. Empty for any other message.
    QString notShownNotice() const;

private:
    const RenderedMessage &m_;
};
