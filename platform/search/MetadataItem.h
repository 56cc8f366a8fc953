#pragma once
// The metadata item of a file: the attributes that the desktop's search index knows of it,
// by attribute name ("kMDItemKeywords" and the like).
//
// Where the attributes come from:
// - the file system: kMDItemPath, kMDItemDisplayName (the file name), kMDItemFSSize, and
//   kMDItemContentCreationDate and kMDItemContentModificationDate, both the modification time
//   (the renderer sets an archived PDF's modification time to the message date);
// - the extended attributes named "user." followed by kAttributePrefix and the attribute name,
//   each holding a property list (binary or XML), as the renderer writes them and as files
//   copied from a Mac keep them (authors, addresses, recipients, keywords...);
// - the desktop's file tags (user.xdg.tags) as kMDItemUserTags;
// - the file's contents: for a PDF its document information (kMDItemTitle, kMDItemSubject,
//   kMDItemAuthors, kMDItemKeywords, kMDItemCreator), each only where the extended attributes do
//   not already give that attribute, and its text as kMDItemTextContent; for a plain-text file
//   its text. PDFs are read by the PDF helper process, never in this process.
// Arrays stay arrays (QVariantList of QString); dates are QDateTime in UTC.

#include "MetadataAttribute.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <optional>

namespace platform {

class PdfHelperPool;

class MetadataItem
{
public:
    // Prefix of the extended attributes that hold metadata attributes (MetadataAttribute.h).
    static constexpr const char *kAttributePrefix = kMetadataAttributePrefix;

    // Attribute names.
    static constexpr const char *kPath = "kMDItemPath";
    static constexpr const char *kDisplayName = "kMDItemDisplayName";
    static constexpr const char *kFSSize = "kMDItemFSSize";
    static constexpr const char *kContentCreationDate = "kMDItemContentCreationDate";
    static constexpr const char *kContentModificationDate = "kMDItemContentModificationDate";
    static constexpr const char *kTextContent = "kMDItemTextContent";
    static constexpr const char *kTitle = "kMDItemTitle";
    static constexpr const char *kSubject = "kMDItemSubject";
    static constexpr const char *kCreator = "kMDItemCreator";
    static constexpr const char *kUserTags = "kMDItemUserTags";
    static constexpr const char *kKeywords = "kMDItemKeywords";
    static constexpr const char *kOpenMetaUserTags = "kMDItemOMUserTags";
    static constexpr const char *kAuthors = "kMDItemAuthors";
    static constexpr const char *kAuthorEmailAddresses = "kMDItemAuthorEmailAddresses";
    static constexpr const char *kRecipients = "kMDItemRecipients";
    static constexpr const char *kRecipientEmailAddresses = "kMDItemRecipientEmailAddresses";

    // Plain-text files longer than this give only their first so many bytes as text.
    static constexpr qint64 kMaxTextBytes = 4 * 1024 * 1024;

    // The item of the file at the path, or none when nothing exists there. A symbolic link is
    // an item of its own; it is not followed.
    static std::optional<MetadataItem> create(const QString &path);

    const QString &path() const { return m_path; }

    // The value of an attribute (a property-list value: QString, QVariantList, QDateTime, ...),
    // or none when the item does not have it or its stored value cannot be read. Attributes of
    // a PDF's contents ask the shared PDF helper pool.
    std::optional<QVariant> attribute(const QString &name) const;

    // The names of the metadata extended attributes the item has, in the system's order.
    QStringList attributeNames() const;

    // Every attribute of the item. With `withContents` the attributes of the file's contents
    // too, PDFs through the given pool (the shared one when none is given); a PDF that the
    // helper cannot read (not a PDF, crashed, out of time) gives the other attributes alone.
    // `timeLimitMs` bounds the helper's work on one PDF.
    QVariantMap attributes(bool withContents, PdfHelperPool *pool = nullptr, int timeLimitMs = 20000) const;

    // Whether the file's contents are read as PDF, as plain text, or not at all.
    enum class ContentKind { None, Pdf, PlainText };
    ContentKind contentKind() const;

private:
    explicit MetadataItem(const QString &path) : m_path(path) {}
    QVariantMap fileSystemAttributes() const;
    QVariantMap extendedAttributes() const;
    void addContents(QVariantMap *attributes, PdfHelperPool *pool, int timeLimitMs) const;
    QString m_path;
};

} // namespace platform
