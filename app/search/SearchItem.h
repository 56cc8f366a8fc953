#pragma once
// One result of a search window: the metadata item of a file (a query's result, or an entry of
// the search folder) and its path. It gives the image browser an identity and a thumbnail source
// (the file's path), and works out the title and the subtitle shown under the thumbnail.
//
// Items live on the main thread, shared between the window's result list and its browser.

#include "MetadataItem.h"

#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

namespace quillmoor {

class SearchItem
{
public:
    using Item = std::shared_ptr<const platform::MetadataItem>;

    // The attachments mark appended to the subtitle of a PDF with an attachment folder.
    static const QString kAttachmentsMark;
    // The representation type: a thumbnail of the file at imageRepresentation().
    static constexpr const char *kQuickLookPathRepresentationType = "IKImageBrowserQuickLookPathRepresentationType";

    SearchItem() = default;
    SearchItem(const SearchItem &) = delete;
    SearchItem &operator=(const SearchItem &) = delete;

    // Gives the item its metadata item and path. Nothing changes when `item` is the one held
    // already (not even the path); a query result gets no path and takes it from its item.
    void setMDItem(Item item, const std::optional<QString> &path);

    const Item &mdItem() const { return m_mdItem; }

    // The held path, or the item's path (kept once found), or none.
    std::optional<QString> itemPath() const;

    // An attribute of the item as text, or none when missing.
    std::optional<QString> getAttribute(const QString &name) const;
    // An array attribute's elements joined with ", ", or none when missing.
    std::optional<QString> getArrayAttribute(const QString &name) const;

    // The browser's item protocol.
    QString imageUID() const;
    QString imageRepresentationType() const { return QString::fromLatin1(kQuickLookPathRepresentationType); }
    std::optional<QString> imageRepresentation() const { return itemPath(); }
    unsigned imageVersion() const { return 1; }
    bool isSelectable() const { return true; }

    // A display name without its date-time prefix and "pdf" extension, or without a mailbox
    // extension ("mbox", "imapmbox").
    static QString stripAnnoyingStuff(const QString &name);

    // The cleaned display name (or file name).
    QString fullTitle() const;
    // The authors, with the attachments mark when the PDF has an attachment folder.
    QString fullSubtitle() const;
    // The subtitle as assistive technology reads it: the mark in words ("has attachments").
    QString spokenSubtitle() const;
    // Whether something stands at the attachment folder of the item's path.
    bool hasAttachmentFolder() const;

    // The attachment folder of a file: its path without extension, then " (attachments)".
    static QString attachmentFolderOf(const QString &path);
    // The path without its last extension (like the platform's path-extension removal: only
    // an extension of the last component, and not a leading dot).
    static QString pathWithoutExtension(const QString &path);

private:
    std::optional<QVariant> storedAttribute(const QString &name) const;

    Item m_mdItem;
    mutable std::optional<QString> m_path;
};

using SearchItemPtr = std::shared_ptr<SearchItem>;

} // namespace quillmoor
