#pragma once
// The metadata attributes and tags of a file: property lists in extended attributes under the
// metadata prefix, and the desktop's file tags, with the errors of that layer.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

class MetadataAttributes
{
public:
    // An error of the metadata-attribute layer: a domain ("openmeta" or "NSPOSIXErrorDomain"),
    // a code and a user-info dictionary whose single key "info" holds a text.
    struct MetadataError
    {
        QString domain;
        qint64 code = 0;
        QVariantMap userInfo;
        QString info() const { return userInfo.value(QStringLiteral("info")).toString(); }
    };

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
