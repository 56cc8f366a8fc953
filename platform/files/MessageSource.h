#pragma once
// Which message file a PDF of the archive was made from, recorded on the PDF in extended
// attributes: the message file's path and a digest of its bytes. A later run tells by it the PDF
// of a message from the PDF of another message that happens to have the same name.

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

struct MessageSource
{
    // Attribute names (below the "user." namespace).
    static constexpr const char *kFileAttribute = "com.brindlewick.quillmoor.messageFile";
    static constexpr const char *kDigestAttribute = "com.brindlewick.quillmoor.messageSHA256";
    // The attribute that marks a PDF as the text-based one of its message, which Quillmoor makes
    // when the renderer fails on the message.
    static constexpr const char *kTextBasedAttribute = "com.brindlewick.quillmoor.textBasedPDF";

    QString messageFile; // full path of the message file
    QByteArray digest;   // SHA-256 of its bytes, in hexadecimal

    // The source of a message file with these bytes.
    static MessageSource of(const QString &messageFile, const QByteArray &bytes);
    // What the file at path records; none when it records nothing.
    static std::optional<MessageSource> recordedOn(const QString &path);
    // Whether the file at path is marked as a text-based PDF.
    static bool isMarkedTextBased(const QString &path);
    // Records this source on the file at path; 0, or the errno of the failure.
    int recordOn(const QString &path) const;
    // The same message: the same file (its path cleaned of "." and ".."), or the same bytes.
    bool isSameMessage(const MessageSource &other) const;
};

} // namespace platform
