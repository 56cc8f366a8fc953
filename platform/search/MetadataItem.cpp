/*
 * Gathers a file's attributes from its metadata extended attributes and desktop tags, then from
 * lstat (path, name, size, and the modification time as both dates), then, when asked, from its
 * contents. attributes() inserts the file-system values after the extended ones, so they win on
 * the same name, and content values go in last without replacing document information already
 * present. contentKind() picks PDF by suffix, plain text by MIME type from the name, or none. PDFs
 * are read through a PdfHelperPool; text files are read here up to kMaxTextBytes. attribute()
 * reads contents only for content attribute names.
 */
#include "MetadataItem.h"

#include "Coding.h"
#include "ExtendedAttributes.h"
#include "FileEntries.h"
#include "FilePaths.h"
#include "MetadataAttribute.h"
#include "FileTags.h"
#include "PdfHelperClient.h"
#include "PropertyList.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStringDecoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The largest attribute value Linux stores.
constexpr qsizetype kMaxValueSize = 65536;

// The prefix as it appears in the system's attribute names.
QByteArray systemPrefix()
{
    return ExtendedAttributes::systemName(QString::fromLatin1(kMetadataAttributePrefix));
}

QString name(const char *n) { return QString::fromLatin1(n); }

QDateTime fromTimespec(const timespec &t)
{
    // Nanoseconds are cut down to whole milliseconds.
    return QDateTime::fromMSecsSinceEpoch(qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000, Qt::UTC);
}

// Attributes of a file's contents, by attribute name.
bool isContentAttribute(const QString &n)
{
    static const QStringList names{name(MetadataItem::kTextContent), name(MetadataItem::kTitle),
                                   name(MetadataItem::kSubject), name(MetadataItem::kCreator),
                                   name(MetadataItem::kAuthors), name(MetadataItem::kKeywords)};
    return names.contains(n);
}

QString decodeText(const QByteArray &bytes)
{
    // A stateless decoder decodes the whole buffer at once, and hasError() reports any byte that
    // is not valid UTF-8.
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (!decoder.hasError())
        return text;
    return QString::fromLatin1(bytes);    // not UTF-8: each byte a character, nothing lost
}

} // namespace

std::optional<MetadataItem> MetadataItem::create(const QString &path)
{
    // Refused when ExtendedAttributes does not accept the path as a file-system path or nothing
    // exists there.
    if (!ExtendedAttributes::fileSystemPath(path) || !entryExists(path))
        return std::nullopt;
    return MetadataItem(path);
}

QVariantMap MetadataItem::fileSystemAttributes() const
{
    QVariantMap map;
    map.insert(name(kPath), m_path);
    map.insert(name(kDisplayName), fileDisplayName(m_path));
    struct stat st;
    const QByteArray p = filePathBytes(m_path);
    // lstat describes a symbolic link itself; when it fails, only path and display name are given.
    if (::lstat(p.constData(), &st) == 0) {
        const QDateTime modified = fromTimespec(st.st_mtim);
        map.insert(name(kContentCreationDate), modified);
        map.insert(name(kContentModificationDate), modified);
        map.insert(name(kFSSize), qint64(st.st_size));
    }
    return map;
}

QVariantMap MetadataItem::extendedAttributes() const
{
    QVariantMap map;
    const QByteArray prefix = systemPrefix();
    for (const QByteArray &systemName : ExtendedAttributes::list(m_path)) {
        // The bare prefix would give an attribute with an empty name.
        if (!systemName.startsWith(prefix) || systemName.size() == prefix.size())
            continue;
        const QString attribute = QString::fromUtf8(systemName.mid(prefix.size()));
        // A value that cannot be read, or is larger than kMaxValueSize, is left out.
        if (const auto value = metadataAttributeValue(m_path, metadataAttributeKey(attribute), kMaxValueSize))
            map.insert(attribute, *value);
    }
    if (const auto tags = FileTags::read(m_path); tags && !tags->isEmpty()) {
        QVariantList list;
        for (const QString &t : *tags)
            list.append(t);
        map.insert(name(kUserTags), list);
    }
    return map;
}

MetadataItem::ContentKind MetadataItem::contentKind() const
{
    struct stat st;
    // Only regular files have contents here; lstat makes a link to a PDF give None.
    if (::lstat(filePathBytes(m_path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return ContentKind::None;
    // The suffix decides first, so any ".pdf" or ".PDF" goes to the helper whatever the MIME
    // database says.
    if (QFileInfo(m_path).suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0)
        return ContentKind::Pdf;
    static const QMimeDatabase db;
    // MatchExtension judges by name alone and does not open the file.
    const QMimeType type = db.mimeTypeForFile(m_path, QMimeDatabase::MatchExtension);
    if (type.inherits(QStringLiteral("text/plain")))
        return ContentKind::PlainText;
    return ContentKind::None;
}

void MetadataItem::addContents(QVariantMap *attributes, PdfHelperPool *pool, int timeLimitMs, bool *unreadable) const
{
    switch (contentKind()) {
    case ContentKind::None:
        return;
    case ContentKind::PlainText: {
        const int fd = ::open(filePathBytes(m_path).constData(), O_RDONLY | O_CLOEXEC);
        QFile f;
        // Once opened, QFile owns the descriptor and closes it; when QFile cannot take it, it is
        // closed here.
        if (fd < 0 || !f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        QByteArray bytes = f.read(kMaxTextBytes);
        // A full read with more left means the cut may split a character; a file of exactly the
        // limit keeps all its bytes.
        if (bytes.size() == kMaxTextBytes && !f.atEnd())
            dropCutUtf8Character(bytes);    // cut at the byte limit: ends with a whole character
        attributes->insert(name(kTextContent), decodeText(bytes));
        return;
    }
    case ContentKind::Pdf: {
        QString error;
        const auto content = (pool ? pool : &PdfHelperPool::shared())->pdfContent(m_path, timeLimitMs, &error);
        if (!content) {
            // True only for a timeout or a dead helper, false for any other error; a successful
            // read leaves it untouched.
            if (unreadable)
                *unreadable = error == QLatin1String("the helper ran out of time")
                              || error == QLatin1String("the helper died");
            return;
        }
        attributes->insert(name(kTextContent), content->text);
        const struct
        {
            const char *info, *attribute;
            bool list;
        } fields[] = {{"Title", kTitle, false},     {"Subject", kSubject, false}, {"Creator", kCreator, false},
                      {"Author", kAuthors, true},   {"Keywords", kKeywords, true}};
        for (const auto &f : fields) {
            const QVariant value = content->info.value(QString::fromLatin1(f.info));
            // A value the extended attributes already gave wins over the document information.
            if (!value.isValid() || attributes->contains(name(f.attribute)))
                continue;
            if (f.list) {
                QVariantList list;
                // A string list stays a list; any other value becomes a list of one string.
                for (const QString &s : value.typeId() == QMetaType::QStringList ? value.toStringList()
                                                                                  : QStringList{value.toString()})
                    list.append(s);
                attributes->insert(name(f.attribute), list);
            } else {
                attributes->insert(name(f.attribute), value.toString());
            }
        }
        return;
    }
    }
}

QVariantMap MetadataItem::attributes(bool withContents, PdfHelperPool *pool, int timeLimitMs, bool *unreadable) const
{
    // The file-system attributes are inserted last and replace extended attributes of the same
    // name.
    QVariantMap map = extendedAttributes();
    const QVariantMap fs = fileSystemAttributes();
    for (auto it = fs.begin(); it != fs.end(); ++it)
        map.insert(it.key(), it.value());
    if (withContents)
        addContents(&map, pool, timeLimitMs, unreadable);
    return map;
}

std::optional<QVariant> MetadataItem::attribute(const QString &attributeName) const
{
    // A plain attribute name is answered from its extended attribute alone, without lstat or
    // reading contents.
    if (attributeName.startsWith(QLatin1String("kMDItem")) && !attributeName.contains(QLatin1Char(':'))) {
        // The extended attribute of that name wins over what the file system or contents say.
        if (auto value = metadataAttributeValue(m_path, metadataAttributeKey(attributeName), kMaxValueSize))
            return value;
    }
    QVariantMap map = attributes(false);
    // A PDF's document information, and the text of PDFs and text files, only when asked for.
    if (!map.contains(attributeName) && isContentAttribute(attributeName)) {
        const ContentKind kind = contentKind();
        // A PDF gives every content attribute, a text file only its text; the contents are read
        // only on this path.
        if (kind == ContentKind::Pdf || (kind == ContentKind::PlainText && attributeName == name(kTextContent)))
            map = attributes(true);
    }
    const auto it = map.constFind(attributeName);
    if (it == map.constEnd())
        return std::nullopt;
    return it.value();
}

QStringList MetadataItem::attributeNames() const
{
    const QByteArray prefix = systemPrefix();
    QStringList names;
    for (const QByteArray &n : ExtendedAttributes::list(m_path))
        if (n.startsWith(prefix) && n.size() > prefix.size())
            names.append(QString::fromUtf8(n.mid(prefix.size())));
    return names;
}

} // namespace platform
