// PDF metadata, metadata attributes and tags of a rendered message.

#include "RenderToPDF.h"

#include "ExtendedAttributes.h"
#include "FileTags.h"
#include "MailMessage.h"
#include "MetadataItem.h"
#include "PdfInfo.h"
#include "PropertyList.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

using platform::ExtendedAttributes;

namespace {

const QString kOpenMetaDomain = QStringLiteral("openmeta");
const QString kPosixDomain = QStringLiteral("NSPOSIXErrorDomain");

// Largest binary property list stored in one attribute, and the read buffer.
constexpr qsizetype kMaxStoredValue = 4096;
constexpr qsizetype kReadBufferSize = 8192;

RenderToPDF::MetadataError makeError(const QString &domain, qint64 code, const QString &info)
{
    return {domain, code, QVariantMap{{QStringLiteral("info"), info}}};
}

RenderToPDF::MetadataError posixError(int errnum)
{
    return makeError(kPosixDomain, errnum, RenderToPDF::errnoString(errnum));
}

// strerror_r comes in two forms; take the message from whichever this C library has.
[[maybe_unused]] const char *strerrorMessage(int rc, const char *buffer)
{
    return rc == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char *strerrorMessage(const char *message, const char *)
{
    return message;
}

// The texts of a metadata value: the strings of an array, or a single string.
std::optional<QStringList> textsOf(const std::optional<QVariant> &value)
{
    if (!value)
        return std::nullopt;
    if (value->typeId() == QMetaType::QString)
        return QStringList{value->toString()};
    if (value->typeId() != QMetaType::QVariantList && value->typeId() != QMetaType::QStringList)
        return std::nullopt;
    QStringList texts;
    for (const QVariant &entry : value->toList())
        if (entry.typeId() == QMetaType::QString)
            texts.append(entry.toString());
    return texts;
}

} // namespace

QString RenderToPDF::errnoString(int errnum)
{
    char buffer[1024] = {0};
    const char *message = strerrorMessage(::strerror_r(errnum, buffer, sizeof buffer), buffer);
    return QStringLiteral("errno error: %1, %2").arg(errnum).arg(QString::fromLocal8Bit(message));
}

QString RenderToPDF::spotlightKey(const QString &name)
{
    return QString::fromLatin1(platform::MetadataItem::kAttributePrefix) + name;
}

std::optional<RenderToPDF::MetadataError> RenderToPDF::setXAttr(const std::optional<QVariant> &value,
                                                                const QString &key,
                                                                const QString &path)
{
    if (!ExtendedAttributes::fileSystemPath(path))
        return makeError(kOpenMetaDomain, -1, QStringLiteral("Open Meta parameter error"));
    const QByteArray name = ExtendedAttributes::systemName(key);
    int result = 0;
    if (!value) {
        result = ExtendedAttributes::remove(path, name);
    } else {
        const QByteArray data = platform::plistToBinary(*value);
        if (data.isEmpty())
            return makeError(kOpenMetaDomain, -2,
                             QStringLiteral("Property list invalid for format: binary "
                                            "(the value holds an object of a type that property "
                                            "lists cannot contain)"));
        if (data.size() > kMaxStoredValue)
            return makeError(kOpenMetaDomain, -5,
                             QStringLiteral("Meta data is too big - size as binary plist must be "
                                            "less than (perhaps 4k?) some number of bytes"));
        result = ExtendedAttributes::set(path, name, data);
    }
    if (result != 0)
        return posixError(result);
    return std::nullopt;
}

std::optional<QVariant> RenderToPDF::getXAttr(const QString &name, const QString &path,
                                              std::optional<MetadataError> *error)
{
    if (!ExtendedAttributes::fileSystemPath(path)) {
        if (error)
            *error = makeError(kOpenMetaDomain, -1, QStringLiteral("Get xattr error"));
        return std::nullopt;
    }
    int errnum = 0;
    const auto bytes = ExtendedAttributes::get(path, ExtendedAttributes::systemName(name),
                                               kReadBufferSize, &errnum);
    if (bytes && !bytes->isEmpty()) {
        auto value = platform::plistFromData(*bytes);
        if (!value) {
            if (error)
                *error = makeError(kOpenMetaDomain, -2,
                                   QStringLiteral("The stored data is not a property list"));
            return std::nullopt;
        }
        if (error)
            *error = std::nullopt;
        return value;
    }
    // A present but empty attribute reads as none, without an error.
    if (bytes || errnum == ENODATA || errnum == EINVAL)
        return std::nullopt;
    if (error)
        *error = posixError(errnum);
    return std::nullopt;
}

std::optional<RenderToPDF::MetadataError> RenderToPDF::setXAttrMetaData(
    const std::optional<QVariant> &value, const QString &metaDataKey, const QString &path)
{
    return setXAttr(value, spotlightKey(metaDataKey), path);
}

std::optional<QVariant> RenderToPDF::getXAttrMetaData(const QString &metaDataKey, const QString &path,
                                                      std::optional<MetadataError> *error)
{
    return getXAttr(spotlightKey(metaDataKey), path, error);
}

std::optional<QStringList> RenderToPDF::getAppleTags(const QString &path,
                                                     std::optional<MetadataError> *error)
{
    if (!ExtendedAttributes::fileSystemPath(path)) {
        if (error)
            *error = posixError(EINVAL);
        return std::nullopt;
    }
    int errnum = 0;
    auto tags = platform::FileTags::read(path, &errnum);
    if (!tags && error)
        *error = posixError(errnum);
    return tags;
}

std::optional<RenderToPDF::MetadataError> RenderToPDF::setAppleTags(const QStringList &tags,
                                                                    const QString &path)
{
    if (!ExtendedAttributes::fileSystemPath(path))
        return posixError(EINVAL);
    if (const int errnum = platform::FileTags::write(path, tags); errnum != 0)
        return posixError(errnum);
    return std::nullopt;
}

QStringList RenderToPDF::combineTags(const std::optional<QStringList> &tags,
                                     const std::optional<QStringList> &keywords)
{
    QStringList result;
    QSet<QString> seen;
    for (const auto *list : {&tags, &keywords}) {
        if (!*list)
            continue;
        for (const QString &t : **list) {
            const QString k = t.toLower();
            if (seen.contains(k))
                continue;
            seen.insert(k);
            result.append(t);
        }
    }
    return result;
}
