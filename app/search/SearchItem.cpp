/*
 * Wraps one metadata item and its path for display. It finds the path lazily and keeps it, and it
 * reads attributes, taking some from extended attributes only, and turns them into text. From
 * these and from whether an attachment folder exists, it builds the title, the subtitle and a
 * spoken subtitle.
 */
#include "SearchItem.h"

#include "MetadataAttribute.h"
#include "PathText.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <QVariant>

namespace quillmoor {

const QString SearchItem::kAttachmentsMark = QStringLiteral(" (\u2AE7)");

void SearchItem::setMDItem(Item item, const std::optional<QString> &path)
{
    // The test compares shared pointers, so only the very same item object is skipped; an equal
    // but distinct item replaces it.
    if (item == m_mdItem)
        return;
    m_mdItem = std::move(item);
    // A null path replaces any held one, so itemPath then falls back to the new item.
    m_path = path;
}

std::optional<QString> SearchItem::itemPath() const
{
    if (m_path)
        return m_path;
    if (!m_mdItem)
        return std::nullopt;
    // The item's kMDItemPath attribute is the path it was made for.
    if (!m_mdItem->path().isEmpty())
        m_path = m_mdItem->path();
    return m_path;
}

std::optional<QVariant> SearchItem::storedAttribute(const QString &name) const
{
    if (!m_mdItem)
        return std::nullopt;
    // Cells are drawn on the main thread: attributes that may come from a file's contents are
    // taken from the extended attributes alone (the renderer writes the authors there), so a
    // cell never waits for a PDF to be parsed; the display name is the file name unless an
    // extended attribute gives one.
    static const QStringList fromExtendedAttributes{QStringLiteral("kMDItemDisplayName"), QStringLiteral("kMDItemTextContent"),
                                                    QStringLiteral("kMDItemTitle"), QStringLiteral("kMDItemSubject"),
                                                    QStringLiteral("kMDItemCreator"), QStringLiteral("kMDItemAuthors"),
                                                    QStringLiteral("kMDItemKeywords")};
    if (!fromExtendedAttributes.contains(name))
        return m_mdItem->attribute(name);
    if (auto value = platform::metadataAttributeValue(m_mdItem->path(), platform::metadataAttributeKey(name), 65536))
        return value;
    // The fallback is the text after the last slash: "/x/report.pdf" gives "report.pdf", and a
    // path without a slash is given whole.
    if (name == QLatin1String("kMDItemDisplayName") && !m_mdItem->path().isEmpty())
        return QVariant(m_mdItem->path().mid(m_mdItem->path().lastIndexOf(QLatin1Char('/')) + 1));
    return std::nullopt;
}

std::optional<QString> SearchItem::getAttribute(const QString &name) const
{
    const auto value = storedAttribute(name);
    if (!value || !value->isValid())
        return std::nullopt;
    if (value->metaType().id() == QMetaType::QVariantList || value->metaType().id() == QMetaType::QStringList)
        return value->toStringList().join(QStringLiteral(", "));
    // Other types go through QVariant::toString, so a type it cannot convert gives an empty text
    // rather than none.
    return value->toString();
}

std::optional<QString> SearchItem::getArrayAttribute(const QString &name) const
{
    const auto value = storedAttribute(name);
    if (!value || !value->isValid())
        return std::nullopt;
    // Through toStringList a plain string becomes a one-element list, so it comes back unchanged.
    return value->toStringList().join(QStringLiteral(", "));
}

QString SearchItem::imageUID() const
{
    // The item object's address is part of the UID, so a new metadata item for the same file
    // changes the UID.
    return QStringLiteral("path - %1, mditem - %2")
        .arg(itemPath().value_or(QStringLiteral("(null)")))
        .arg(qlonglong(reinterpret_cast<qintptr>(m_mdItem.get())));
}

QString SearchItem::pathWithoutExtension(const QString &path)
{
    const QString extension = PathText::pathExtension(path);
    if (extension.isEmpty()) {
        // A name ending in a lone dot loses the dot, like the platform's removal does.
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        // The last component must have a character before the dot: "/a/b." becomes "/a/b", while
        // "/a/." and "." stay as they are.
        if (path.endsWith(QLatin1Char('.')) && path.size() - slash > 2)
            return path.chopped(1);
        return path;
    }
    return path.chopped(extension.size() + 1);
}

QString SearchItem::attachmentFolderOf(const QString &path)
{
    return pathWithoutExtension(path) + QStringLiteral(" (attachments)");
}

QString SearchItem::stripAnnoyingStuff(const QString &s)
{
    // Only names of at least 21 characters are tested, so index 20 exists and the rest is not
    // empty. A name that starts with "19" or "20" but lacks the marks at 7, 13 and 19 is returned
    // whole, even with a mailbox extension.
    if ((s.startsWith(QLatin1String("20")) || s.startsWith(QLatin1String("19"))) && s.size() >= 21) {
        if (s.at(7) == QLatin1Char('-') && s.at(13) == QLatin1Char('.') && s.at(19) == QLatin1Char('Z')) {
            QString rest = s.mid(20);
            if (PathText::pathExtension(rest) == QLatin1String("pdf"))
                rest.chop(4);
            return rest;
        }
        return s;
    }
    const QString extension = PathText::pathExtension(s);
    if (extension == QLatin1String("imapmbox") || extension == QLatin1String("mbox"))
        return s.chopped(extension.size() + 1);
    return s;
}

QString SearchItem::fullTitle() const
{
    std::optional<QString> name = getAttribute(QStringLiteral("kMDItemDisplayName"));
    if (!name || name->isEmpty()) {
        const auto path = itemPath();
        name = path ? path->mid(path->lastIndexOf(QLatin1Char('/')) + 1) : QString();
    }
    return stripAnnoyingStuff(*name);
}

bool SearchItem::hasAttachmentFolder() const
{
    const auto path = itemPath();
    return path && QFileInfo::exists(attachmentFolderOf(*path));
}

QString SearchItem::fullSubtitle() const
{
    QString subtitle = getArrayAttribute(QStringLiteral("kMDItemAuthors")).value_or(QString());
    if (hasAttachmentFolder())
        subtitle += kAttachmentsMark;
    return subtitle;
}

QString SearchItem::spokenSubtitle() const
{
    const QString authors = getArrayAttribute(QStringLiteral("kMDItemAuthors")).value_or(QString());
    if (!hasAttachmentFolder())
        return authors;
    const QString mark = QCoreApplication::translate("SearchItem", "has attachments");
    // Authors "A, B" give "A, B, has attachments"; no authors give the mark alone.
    return authors.isEmpty() ? mark : authors + QStringLiteral(", ") + mark;
}

} // namespace quillmoor
