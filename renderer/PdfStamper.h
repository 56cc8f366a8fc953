#pragma once
// Stamps a written PDF with what is known of its message: document attributes, the message date
// as the file's time stamp, metadata attributes and tags.

#include "RenderedMessage.h"

#include <QStringList>

#include <optional>

class PdfStamper
{
public:
    explicit PdfStamper(const RenderedMessage &message) : m_(message) {}

    // Stamps the message's PDF, when it opens as a PDF, with Subject, Title, CreationDate,
    // Author and Keywords, the message date as its time stamp, the sender and To recipients as
    // metadata attributes, and its tags (setMailtags). Every failure is ignored.
    void setFileInfo() const;

    // Gives the PDF the keywords of the message's "X-Mailtags" header followed by the source
    // file's tags that are not among them. Writes nothing when that list is empty, or when the
    // header is valid JSON but not an object with an array "mailTagsKeyWords".
    void setMailtags() const;

    // Tags, then keywords, each text once: later texts equal to an earlier one without regard
    // to case are left out. None counts as empty.
    static QStringList combineTags(const std::optional<QStringList> &tags,
                                   const std::optional<QStringList> &keywords);

private:
    const RenderedMessage &m_;
};
