#pragma once
// A search window's folder menu: "Anywhere" ("/"), the search folder's parents top down and the
// search folder itself, selected, then one " • /<name>" item per sub-folder. Each item holds its
// folder's path.

#include <QString>
#include <QStringList>

#include <optional>

class QComboBox;

namespace quillmoor {

class FolderMenu
{
public:
    explicit FolderMenu(QComboBox *menu) : m_menu(menu) {}

    // Rebuilds the items for the search folder (none: nothing selected) and its sub-folders;
    // items that are as they were stay untouched.
    void rebuild(const std::optional<QString> &searchFolder, const QStringList &subFolders);
    // What "Anywhere" searches, for its tooltip and the count line's.
    static QString anywhereNote();
    // The folder of an item; none for an index without one.
    std::optional<QString> folderAt(int index) const;

private:
    QComboBox *m_menu;
};

} // namespace quillmoor
