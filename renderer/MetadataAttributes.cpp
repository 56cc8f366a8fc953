// Metadata attributes and tags of files.
#include "MetadataAttributes.h"

#include "ExtendedAttributes.h"
#include "FileTags.h"
#include "MetadataAttribute.h"
#include "PropertyList.h"


#include <cerrno>
#include <cstring>

using platform::ExtendedAttributes;

namespace {

// Domain for errors this layer detects itself. The codes used here are -1 for a rejected path, -2
// for a property list that cannot be encoded or read, and -5 for an oversized value.
const QString kOpenMetaDomain = QStringLiteral("openmeta");
// Domain for errors that carry an errno value; the error's code is that value.
const QString kPosixDomain = QStringLiteral("NSPOSIXErrorDomain");

// Largest binary property list stored in one attribute, and the read buffer.
constexpr qsizetype kMaxStoredValue = 4096;
// Passed to readMetadataAttribute in getXAttr. It is twice the largest value setXAttr will store.
constexpr qsizetype kReadBufferSize = 8192;

MetadataAttributes::MetadataError makeError(const QString &domain, qint64 code, const QString &info)
{
    // The user-info map holds only the "info" key, which MetadataError::info() reads back.
    return {domain, code, QVariantMap{{QStringLiteral("info"), info}}};
}

MetadataAttributes::MetadataError posixError(int errnum)
{
    // The code is errnum itself and the info is errnoString's text; for example, errnum 2 gives
    // code 2 and info beginning "errno error: 2, ".
    return makeError(kPosixDomain, errnum, MetadataAttributes::errnoString(errnum));
}

// strerror_r comes in two forms; take the message from whichever this C library has.
[[maybe_unused]] const char *strerrorMessage(int rc, const char *buffer)
{
    // XSI form: it returns 0 after writing the message into buffer. Any other return means the
    // buffer cannot be relied on, so a fixed text is used instead.
    return rc == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char *strerrorMessage(const char *message, const char *)
{
    // GNU form: it returns the message pointer, which need not point into buffer, so buffer is
    // ignored.
    return message;
}

} // namespace

QString MetadataAttributes::errnoString(int errnum)
{
    // Zero-filled so the buffer is a terminated string even if strerror_r writes nothing into it.
    char buffer[1024] = {0};
    // Overload resolution on strerror_r's return type picks the matching strerrorMessage at
    // compile time.
    const char *message = strerrorMessage(::strerror_r(errnum, buffer, sizeof buffer), buffer);
    return QStringLiteral("errno error: %1, %2").arg(errnum).arg(QString::fromLocal8Bit(message));
}

QString MetadataAttributes::spotlightKey(const QString &name)
{
    return platform::metadataAttributeKey(name);
}

std::optional<MetadataAttributes::MetadataError> MetadataAttributes::setXAttr(const std::optional<QVariant> &value,
                                                                const QString &key,
                                                                const QString &path)
{
    // A path the platform layer rejects fails here, before any attribute is touched, with code -1.
    if (!ExtendedAttributes::fileSystemPath(path))
        return makeError(kOpenMetaDomain, -1, QStringLiteral("Open Meta parameter error"));
    const QByteArray name = ExtendedAttributes::systemName(key);
    int result = 0;
    if (!value) {
        result = ExtendedAttributes::remove(path, name);
    } else {
        const QByteArray data = platform::plistToBinary(*value);
        // plistToBinary returns empty when the value cannot be encoded. That is reported as code
        // -2, nothing is written, and any existing attribute stays as it was.
        if (data.isEmpty())
            return makeError(kOpenMetaDomain, -2,
                             QStringLiteral("Property list invalid for format: binary "
                                            "(the value holds an object of a type that property "
                                            "lists cannot contain)"));
        // The limit is inclusive: 4096 bytes are stored, while 4097 give code -5 and leave the
        // attribute unchanged.
        if (data.size() > kMaxStoredValue)
            return makeError(kOpenMetaDomain, -5,
                             QStringLiteral("Meta data is too big - size as binary plist must be "
                                            "less than (perhaps 4k?) some number of bytes"));
        result = ExtendedAttributes::set(path, name, data);
    }
    // Both remove and set report failure as a nonzero errno value, which is wrapped in the POSIX
    // domain with that value as the code.
    if (result != 0)
        return posixError(result);
    return std::nullopt;
}

std::optional<QVariant> MetadataAttributes::getXAttr(const QString &name, const QString &path,
                                              std::optional<MetadataError> *error)
{
    if (!ExtendedAttributes::fileSystemPath(path)) {
        if (error)
            *error = makeError(kOpenMetaDomain, -1, QStringLiteral("Get xattr error"));
        return std::nullopt;
    }
    const platform::MetadataAttributeRead read = platform::readMetadataAttribute(path, name, kReadBufferSize);
    switch (read.outcome) {
    case platform::MetadataAttributeRead::Outcome::Found:
        // Clearing the error on success means a caller reusing one error slot never sees a
        // previous failure.
        if (error)
            *error = std::nullopt;
        return read.value;
    case platform::MetadataAttributeRead::Outcome::NotPropertyList:
        // This is the same code -2 that setXAttr uses for a value it cannot encode.
        if (error)
            *error = makeError(kOpenMetaDomain, -2, QStringLiteral("The stored data is not a property list"));
        return std::nullopt;
    case platform::MetadataAttributeRead::Outcome::Failed:
        if (error)
            *error = posixError(read.error);
        return std::nullopt;
    case platform::MetadataAttributeRead::Outcome::Missing:
        // A present but empty attribute reads as none, without an error.
        break;
    }
    // The Missing case writes nothing to *error, so a caller must start it as none to tell a
    // missing attribute from a failure.
    return std::nullopt;
}

std::optional<MetadataAttributes::MetadataError> MetadataAttributes::setXAttrMetaData(
    const std::optional<QVariant> &value, const QString &metaDataKey, const QString &path)
{
    // The prefix is added only here; setXAttr and getXAttr use their key as given, so passing an
    // already prefixed key here would prefix it twice.
    return setXAttr(value, spotlightKey(metaDataKey), path);
}

std::optional<QVariant> MetadataAttributes::getXAttrMetaData(const QString &metaDataKey, const QString &path,
                                                      std::optional<MetadataError> *error)
{
    return getXAttr(spotlightKey(metaDataKey), path, error);
}

std::optional<QStringList> MetadataAttributes::getAppleTags(const QString &path,
                                                     std::optional<MetadataError> *error)
{
    // Tags report a rejected path as POSIX EINVAL, not as the openmeta code -1 that the attribute
    // methods use.
    if (!ExtendedAttributes::fileSystemPath(path)) {
        if (error)
            *error = posixError(EINVAL);
        return std::nullopt;
    }
    // Stays 0 if read fails without setting it, which gives an error with code 0.
    int errnum = 0;
    auto tags = platform::FileTags::read(path, &errnum);
    // On success *error is left as it was, unlike getXAttr, which clears it.
    if (!tags && error)
        *error = posixError(errnum);
    return tags;
}

std::optional<MetadataAttributes::MetadataError> MetadataAttributes::setAppleTags(const QStringList &tags,
                                                                    const QString &path)
{
    if (!ExtendedAttributes::fileSystemPath(path))
        return posixError(EINVAL);
    // write returns 0 on success, otherwise an errno value.
    if (const int errnum = platform::FileTags::write(path, tags); errnum != 0)
        return posixError(errnum);
    return std::nullopt;
}
