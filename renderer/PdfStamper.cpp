// The stamp of a written PDF: document attributes, time stamp, metadata attributes and tags.
#include "PdfStamper.h"

#include "HeaderValues.h"
#include "MailMessage.h"
#include "MetadataAttributes.h"
#include "MetadataItem.h"
#include "PdfInfo.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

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

// Failures that mean the disk is full (or the quota spent), not that the file system does
// without extended attributes.
bool isShortOfSpace(qint64 error)
{
    return error == ENOSPC || error == EDQUOT || error == EIO;
}

} // namespace

QStringList PdfStamper::combineTags(const std::optional<QStringList> &tags,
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

QString PdfStamper::setFileInfo() const
{
    const QString &pdf = m_.printedPDF();
    auto document = platform::PdfInfo::open(pdf);
    if (!document)
        return QStringLiteral("its PDF could not be read to stamp it");

    const QDateTime date = HeaderValues(m_).getDate();
    QString name;
    QString address;
    QStringList recipients;
    QStringList addresses;
    if (m_.email) {
        name = m_.email->senderName();
        address = m_.email->senderAddress();
        for (int i = 0, n = m_.email->toCount(); i < n; ++i) {
            if (const auto recipient = m_.email->toRecipientAt(i))
                recipients.append(*recipient);
            addresses.append(m_.email->toAddressAt(i));
        }
    }

    // Keywords of the source file's metadata: its user tags before its keywords.
    QStringList keywords;
    if (const auto item = platform::MetadataItem::create(m_.itemPath)) {
        keywords = combineTags(
            textsOf(item->attribute(QString::fromLatin1(platform::MetadataItem::kOpenMetaUserTags))),
            textsOf(item->attribute(QString::fromLatin1(platform::MetadataItem::kKeywords))));
    }

    using platform::PdfInfo;
    QVariantMap attributes = document->attributes();
    // The pipeline always sets the subject before this step; an empty one gives empty texts.
    attributes.insert(QString::fromLatin1(PdfInfo::kSubject), m_.emailSubject);
    attributes.insert(QString::fromLatin1(PdfInfo::kTitle), m_.emailSubject);
    attributes.insert(QString::fromLatin1(PdfInfo::kCreationDate), date);
    if (!name.isEmpty() && !address.isEmpty())
        attributes.insert(QString::fromLatin1(PdfInfo::kAuthor), name + QStringLiteral(" <%1>").arg(address));
    if (!keywords.isEmpty())
        attributes.insert(QString::fromLatin1(PdfInfo::kKeywords), keywords);
    document->setAttributes(attributes);
    errno = 0;
    if (!document->write(pdf)) {
        const int error = errno;
        return QStringLiteral("its PDF could not be stamped (%1)")
            .arg(error != 0 ? QString::fromLocal8Bit(std::strerror(error)) : QStringLiteral("the document could not be written"));
    }
    document.reset();

    // The file's time stamp becomes the message date. Linux keeps no settable creation (birth)
    // time, so the modification time carries it; the access time is left alone.
    if (date.isValid()) {
        const qint64 ms = date.toMSecsSinceEpoch();
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = time_t(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
        times[1].tv_nsec = long(((ms % 1000) + 1000) % 1000) * 1000000L;
        ::utimensat(AT_FDCWD, QFile::encodeName(pdf).constData(), times, 0);
    }

    // Attributes the file system cannot hold at all are done without; a full disk fails the
    // stamp.
    std::optional<MetadataAttributes::MetadataError> failure;
    const auto note = [&failure](const std::optional<MetadataAttributes::MetadataError> &error) {
        if (error && !failure && isShortOfSpace(error->code))
            failure = error;
    };
    using platform::MetadataItem;
    if (!address.isEmpty())
        note(MetadataAttributes::setXAttrMetaData(QVariant(QStringList{address}),
                                                  QString::fromLatin1(MetadataItem::kAuthorEmailAddresses), pdf));
    if (!name.isEmpty())
        note(MetadataAttributes::setXAttrMetaData(QVariant(QStringList{name}), QString::fromLatin1(MetadataItem::kAuthors),
                                                  pdf));
    if (!addresses.isEmpty())
        note(MetadataAttributes::setXAttrMetaData(QVariant(addresses),
                                                  QString::fromLatin1(MetadataItem::kRecipientEmailAddresses), pdf));
    if (!recipients.isEmpty())
        note(MetadataAttributes::setXAttrMetaData(QVariant(recipients), QString::fromLatin1(MetadataItem::kRecipients),
                                                  pdf));
    note(setMailtags());
    if (const int error = m_.source.recordOn(pdf); error != 0 && !failure && isShortOfSpace(error))
        return QStringLiteral("its PDF could not be stamped (%1)").arg(QString::fromLocal8Bit(std::strerror(error)));
    if (failure)
        return QStringLiteral("its PDF could not be stamped (%1)").arg(failure->info());
    return {};
}

std::optional<MetadataAttributes::MetadataError> PdfStamper::setMailtags() const
{
    // Keywords of the tagging header. A header that is no JSON gives none; valid JSON of any
    // other shape than an object with an array of texts ends the step without tags.
    QStringList all;
    const std::optional<QString> header =
        m_.email ? m_.email->headerFieldValue(QStringLiteral("X-Mailtags")) : std::nullopt;
    if (header) {
        QJsonParseError parseError;
        const QJsonDocument json = QJsonDocument::fromJson(header->toUtf8(), &parseError);
        if (parseError.error == QJsonParseError::NoError) {
            if (!json.isObject())
                return std::nullopt;
            const QJsonObject object = json.object();
            const auto member = object.constFind(QStringLiteral("mailTagsKeyWords"));
            if (member != object.constEnd()) {
                if (!member->isArray())
                    return std::nullopt;
                for (const QJsonValue &keyword : member->toArray()) {
                    if (!keyword.isString())
                        return std::nullopt;
                    all.append(keyword.toString());
                }
            }
        }
    }

    // Tags of the source file that are not among them yet (compared exactly).
    const QStringList sourceTags = MetadataAttributes::getAppleTags(m_.itemPath).value_or(QStringList());
    for (const QString &tag : sourceTags)
        if (!all.contains(tag))
            all.append(tag);

    if (all.isEmpty())
        return std::nullopt;
    return MetadataAttributes::setAppleTags(all, m_.printedPDF());
}
