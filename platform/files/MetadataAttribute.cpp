/*
 * Reads property-list values from extended attributes whose keys carry a shared prefix.
 * readMetadataAttribute reports found, not a property list, failed, or missing, while
 * metadataAttributeValue keeps only the value.
 */
#include "MetadataAttribute.h"

#include "ExtendedAttributes.h"
#include "PropertyList.h"

#include <cerrno>

namespace platform {

QString metadataAttributeKey(const QString &attribute)
{
    return QString::fromLatin1(kMetadataAttributePrefix) + attribute;
}

MetadataAttributeRead readMetadataAttribute(const QString &path, const QString &key, qsizetype maxSize)
{
    MetadataAttributeRead read;
    int errnum = 0;
    const auto bytes = ExtendedAttributes::get(path, ExtendedAttributes::systemName(key), maxSize, &errnum);
    if (bytes && !bytes->isEmpty()) {
        // Non-empty bytes are parsed as a property list; when parsing fails, the outcome is
        // NotPropertyList and no value is set.
        read.value = plistFromData(*bytes);
        read.outcome = read.value ? MetadataAttributeRead::Outcome::Found : MetadataAttributeRead::Outcome::NotPropertyList;
        return read;
    }
    // A present but empty attribute, or none, reads as missing.
    if (bytes || errnum == ENODATA || errnum == EINVAL || errnum == 0)
        return read;
    read.outcome = MetadataAttributeRead::Outcome::Failed;
    read.error = errnum;
    return read;
}

std::optional<QVariant> metadataAttributeValue(const QString &path, const QString &key, qsizetype maxSize)
{
    // The outcome and the error are dropped, so missing, unparsable and failed reads all give
    // none.
    return readMetadataAttribute(path, key, maxSize).value;
}

} // namespace platform
