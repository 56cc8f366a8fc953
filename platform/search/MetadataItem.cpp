#include "MetadataItem.h"

#include "ExtendedAttributes.h"
#include "PropertyList.h"

#include <QFileInfo>

namespace platform {

namespace {

// The largest attribute value Linux stores.
constexpr qsizetype kMaxValueSize = 65536;

QByteArray systemPrefix()
{
    return ExtendedAttributes::systemName(QString::fromLatin1(MetadataItem::kAttributePrefix));
}

} // namespace

std::optional<MetadataItem> MetadataItem::create(const QString &path)
{
    if (!ExtendedAttributes::fileSystemPath(path))
        return std::nullopt;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    return MetadataItem(path);
}

std::optional<QVariant> MetadataItem::attribute(const QString &name) const
{
    const auto bytes = ExtendedAttributes::get(m_path, systemPrefix() + name.toUtf8(), kMaxValueSize);
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    return plistFromData(*bytes);
}

QStringList MetadataItem::attributeNames() const
{
    const QByteArray prefix = systemPrefix();
    QStringList names;
    for (const QByteArray &name : ExtendedAttributes::list(m_path))
        if (name.startsWith(prefix) && name.size() > prefix.size())
            names.append(QString::fromUtf8(name.mid(prefix.size())));
    return names;
}

} // namespace platform
