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

// The error carries its domain and code, with the text in its map under "info".
RenderToPDF::MetadataError makeError(const QString &domain, qint64 code, const QString &info)
{
    return {domain, code, QVariantMap{{QStringLiteral("info"), info}}};
}

// Turns an errno value into an error of the POSIX domain, described by errnoString.
RenderToPDF::MetadataError posixError(int errnum)
{
    return makeError(kPosixDomain, errnum, RenderToPDF::errnoString(errnum));
}

// strerror_r comes in two forms; take the message from whichever this C library has.
[[maybe_unused]] const char *strerrorMessage(int rc, const char *buffer)
{
    // The XSI form returns 0 and fills the buffer. Any other result gives a fixed text. Overload
    // resolution on strerror_r's return type picks exactly one of the two forms.
    return rc == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char *strerrorMessage(const char *message, const char *)
{
    return message;
}

// The texts of a metadata value: the strings of an array, or a single string.
std::optional<QStringList> textsOf(const std::optional<QVariant> &value)
{
    // An absent value, or one that is neither a string nor a list, gives none. Non-string entries
    // of a list are dropped, so a list without strings gives an empty list rather than none.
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
    // Zeroed so that the XSI form leaves a terminated string even when it writes nothing.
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
    // A path that is not on the file system fails with code -1 before anything is read or written.
    if (!ExtendedAttributes::fileSystemPath(path))
        return makeError(kOpenMetaDomain, -1, QStringLiteral("Open Meta parameter error"));
    const QByteArray name = ExtendedAttributes::systemName(key);
    int result = 0;
    // An absent value removes the attribute instead of storing an empty one.
    if (!value) {
        result = ExtendedAttributes::remove(path, name);
    } else {
        // An empty conversion means the value could not become a binary property list.
        const QByteArray data = platform::plistToBinary(*value);
        if (data.isEmpty())
            return makeError(kOpenMetaDomain, -2,
                             QStringLiteral("Property list invalid for format: binary "
                                            "(the value holds an object of a type that property "
                                            "lists cannot contain)"));
        // A list larger than 4096 bytes is rejected with code -5, and the attribute is left as it
        // was.
        if (data.size() > kMaxStoredValue)
            return makeError(kOpenMetaDomain, -5,
                             QStringLiteral("Meta data is too big - size as binary plist must be "
                                            "less than (perhaps 4k?) some number of bytes"));
        result = ExtendedAttributes::set(path, name, data);
    }
    // A nonzero result of remove or set is taken as an errno value.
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
    // When the read returns none, errnum says why.
    int errnum = 0;
    const auto bytes = ExtendedAttributes::get(path, ExtendedAttributes::systemName(name),
                                               kReadBufferSize, &errnum);
    // Non-empty bytes must parse as a property list. On success *error is cleared, and only on
    // this path.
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
    // Any other errno becomes a POSIX error. After ENODATA or EINVAL, and after an empty
    // attribute, *error is left as the caller had it.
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
    // A path off the file system reports EINVAL without reading.
    if (!ExtendedAttributes::fileSystemPath(path)) {
        if (error)
            *error = posixError(EINVAL);
        return std::nullopt;
    }
    int errnum = 0;
    auto tags = platform::FileTags::read(path, &errnum);
    // A failed read reports the errno value that FileTags::read gave.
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
    // Tags come before keywords, and duplicates are found case-insensitively; the first spelling
    // wins. For example, tags ["Work"] with keywords ["work", "Home"] give ["Work", "Home"].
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

void RenderToPDF::setFileInfo()
{
    // A PDF that cannot be opened stops the whole step: no metadata, no time stamp, no attributes
    // and no tags are set.
    auto document = platform::PdfInfo::open(destinationPDF);
    if (!document)
        return;

    const QDateTime date = getDate();
    QString name;
    QString address;
    QStringList recipients;
    QStringList addresses;
    if (email) {
        name = email->senderName();
        address = email->senderAddress();
        // A missing recipient is skipped, but its address is still added. The two lists can
        // therefore differ in length and need not line up by index.
        for (int i = 0, n = email->toCount(); i < n; ++i) {
            if (const auto recipient = email->toRecipientAt(i))
                recipients.append(*recipient);
            addresses.append(email->toAddressAt(i));
        }
    }

    // Keywords of the source file's metadata: its user tags before its keywords.
    QStringList keywords;
    if (const auto item = platform::MetadataItem::create(itemPath)) {
        keywords = combineTags(
            textsOf(item->attribute(QString::fromLatin1(platform::MetadataItem::kOpenMetaUserTags))),
            textsOf(item->attribute(QString::fromLatin1(platform::MetadataItem::kKeywords))));
    }

    using platform::PdfInfo;
    // Starts from the document's present attributes, so entries not set here stay.
    QVariantMap attributes = document->attributes();
    // The pipeline always sets the subject before this step; an empty one gives empty texts.
    attributes.insert(QString::fromLatin1(PdfInfo::kSubject), emailSubject);
    attributes.insert(QString::fromLatin1(PdfInfo::kTitle), emailSubject);
    attributes.insert(QString::fromLatin1(PdfInfo::kCreationDate), date);
    // The author is set only when both the name and the address are known, as "Name <address>".
    if (!name.isEmpty() && !address.isEmpty())
        attributes.insert(QString::fromLatin1(PdfInfo::kAuthor), name + QStringLiteral(" <%1>").arg(address));
    if (!keywords.isEmpty())
        attributes.insert(QString::fromLatin1(PdfInfo::kKeywords), keywords);
    document->setAttributes(attributes);
    document->write(destinationPDF);
    document.reset();

    // The file's time stamp becomes the message date. Linux keeps no settable creation (birth)
    // time, so the modification time carries it; the access time is left alone.
    if (date.isValid()) {
        // Splits milliseconds into whole seconds and nanoseconds, rounding down for dates before
        // the epoch. For example, ms = -1500 gives ms/1000 = -1 and a remainder of -500, so
        // seconds = -2 and nanoseconds = 500,000,000, which together make -1.5 s.
        const qint64 ms = date.toMSecsSinceEpoch();
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = time_t(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
        times[1].tv_nsec = long(((ms % 1000) + 1000) % 1000) * 1000000L;
        ::utimensat(AT_FDCWD, QFile::encodeName(destinationPDF).constData(), times, 0);
    }

    using platform::MetadataItem;
    // Each attribute is written only when its value is non-empty, so an empty sender or recipient
    // list leaves the PDF without that attribute.
    if (!address.isEmpty())
        setXAttrMetaData(QVariant(QStringList{address}),
                         QString::fromLatin1(MetadataItem::kAuthorEmailAddresses), destinationPDF);
    if (!name.isEmpty())
        setXAttrMetaData(QVariant(QStringList{name}), QString::fromLatin1(MetadataItem::kAuthors),
                         destinationPDF);
    if (!addresses.isEmpty())
        setXAttrMetaData(QVariant(addresses), QString::fromLatin1(MetadataItem::kRecipientEmailAddresses),
                         destinationPDF);
    if (!recipients.isEmpty())
        setXAttrMetaData(QVariant(recipients), QString::fromLatin1(MetadataItem::kRecipients),
                         destinationPDF);

    // Tags are set last, after the PDF has been written and closed.
    setMailtags();
}

void RenderToPDF::setMailtags()
{
    // Keywords of the tagging header. A header that is no JSON gives none; valid JSON of any
    // other shape than an object with an array of texts ends the step without tags.
    QStringList all;
    // Without a message there is no header, and only the source file's tags can apply.
    const std::optional<QString> header =
        email ? email->headerFieldValue(QStringLiteral("X-Mailtags")) : std::nullopt;
    if (header) {
        QJsonParseError parseError;
        const QJsonDocument json = QJsonDocument::fromJson(header->toUtf8(), &parseError);
        if (parseError.error == QJsonParseError::NoError) {
            if (!json.isObject())
                return;
            const QJsonObject object = json.object();
            const auto member = object.constFind(QStringLiteral("mailTagsKeyWords"));
            // An object without the keyword member carries on with no keywords, unlike a member of
            // the wrong shape.
            if (member != object.constEnd()) {
                if (!member->isArray())
                    return;
                for (const QJsonValue &keyword : member->toArray()) {
                    if (!keyword.isString())
                        return;
                    all.append(keyword.toString());
                }
            }
        }
    }

    // Tags of the source file that are not among them yet (compared exactly).
    const QStringList sourceTags = getAppleTags(itemPath).value_or(QStringList());
    for (const QString &tag : sourceTags)
        if (!all.contains(tag))
            all.append(tag);

    // With nothing collected, no tags are written, and the PDF keeps whatever tags it has.
    if (!all.isEmpty())
        setAppleTags(all, destinationPDF);
}
