#pragma once
// Metadata attributes of files: one property list (binary or XML) per attribute, in the extended
// attribute named "user." + kMetadataAttributePrefix + the attribute's name, as the renderer
// writes them and as files copied from a Mac keep them.

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

namespace platform {

inline constexpr const char *kMetadataAttributePrefix = "com.apple.metadata:";

// "com.apple.metadata:" followed by the attribute name ("kMDItemAuthors").
QString metadataAttributeKey(const QString &attribute);

// What reading one attribute found.
struct MetadataAttributeRead
{
    enum class Outcome {
        Found,            // value holds the property list
        Missing,          // no such attribute, or an empty one
        NotPropertyList,  // the stored bytes are no property list
        Failed,           // the attribute could not be read: error holds errno
    };
    Outcome outcome = Outcome::Missing;
    std::optional<QVariant> value;
    int error = 0;
};

// Reads the extended attribute `key` ("com.apple.metadata:kMDItemAuthors", or any other name
// without the "user." namespace) of the file at path, at most maxSize bytes, without following
// a symbolic link there.
MetadataAttributeRead readMetadataAttribute(const QString &path, const QString &key, qsizetype maxSize);

// Just the value: none unless the attribute holds a property list.
std::optional<QVariant> metadataAttributeValue(const QString &path, const QString &key, qsizetype maxSize);

} // namespace platform
