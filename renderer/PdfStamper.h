#pragma once
// Stamps a written PDF with what is known of its message: document attributes, the message date
// as the file's time stamp, metadata attributes and tags.

#include "MetadataAttributes.h"
#include "RenderedMessage.h"

#include <QStringList>

#include <optional>

class PdfStamper
{
public:
    explicit PdfStamper(const RenderedMessage &message) : m_(message) {}

    // Stamps the message's printed PDF with Subject, Title, CreationDate, Author and Keywords,
    // the message date as its time stamp, the sender and To recipients as metadata attributes,
    // its tags (setMailtags) and the message file it was made from. Answers why the stamp
    // failed (a PDF that does not open, a disk too full to write the stamped document or its
    // attributes), or an empty text when it is done. Attributes the file system cannot hold are
    // done without.
    QString setFileInfo() const;

    // Gives the printed PDF the keywords of the message's "X-Mailtags" header followed by the
    // source file's tags that are not among them. Writes nothing when that list is empty, or
    // when the header is valid JSON but not an object with an array "mailTagsKeyWords".
    // Answers the error of writing the tags, if any.
    std::optional<MetadataAttributes::MetadataError> setMailtags() const;

    // Tags, then keywords, each text once: later texts equal to an earlier one without regard
    // to case are left out. None counts as empty.
    static QStringList combineTags(const std::optional<QStringList> &tags,
                                   const std::optional<QStringList> &keywords);

private:
    const RenderedMessage &m_;
};
