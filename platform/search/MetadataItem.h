#pragma once
// The metadata item of a file: the attributes that the desktop's search index knows of it,
// by attribute name ("kMDItemKeywords" and the like).
//
// So far the attributes come from the file's extended attributes named "user." followed by
// kAttributePrefix and the attribute name, each holding a property list (binary or XML). The
// renderer writes them this way, and files copied from a Mac with their extended attributes
// keep them under these names. Attributes taken from the file system and the file's contents
// join here later.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace platform {

class MetadataItem
{
public:
    // Prefix of the extended attributes that hold metadata attributes.
    static constexpr const char *kAttributePrefix = "com.apple.metadata:";

    // Attribute names.
    static constexpr const char *kKeywords = "kMDItemKeywords";
    static constexpr const char *kOpenMetaUserTags = "kMDItemOMUserTags";
    static constexpr const char *kAuthors = "kMDItemAuthors";
    static constexpr const char *kAuthorEmailAddresses = "kMDItemAuthorEmailAddresses";
    static constexpr const char *kRecipients = "kMDItemRecipients";
    static constexpr const char *kRecipientEmailAddresses = "kMDItemRecipientEmailAddresses";

    // The item of the file at the path, or none when nothing exists there. A symbolic link is
    // an item of its own; it is not followed.
    static std::optional<MetadataItem> create(const QString &path);

    const QString &path() const { return m_path; }

    // The value of an attribute (a property-list value: QString, QVariantList, QDateTime, ...),
    // or none when the item does not have it or its stored value cannot be read.
    std::optional<QVariant> attribute(const QString &name) const;

    // The names of the attributes the item has, in the system's order.
    QStringList attributeNames() const;

private:
    explicit MetadataItem(const QString &path) : m_path(path) {}
    QString m_path;
};

} // namespace platform
