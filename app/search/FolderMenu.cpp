/*
 * Fills a combo box with folder items and reads them back: rebuild() works out titles and paths,
 * selects the search folder's item, and touches the combo box only when something differs;
 * folderAt() returns an item's stored path.
 */
#include "FolderMenu.h"

#include "SearchFolders.h"

#include <QComboBox>
#include <QCoreApplication>

namespace quillmoor {

QString FolderMenu::anywhereNote()
{
    return QCoreApplication::translate("SearchWindow", "Anywhere searches what is indexed already: the archive and the folders "
                                                       "searched before. It indexes no other folder.");
}

void FolderMenu::rebuild(const std::optional<QString> &searchFolder, const QStringList &subFolders)
{
    QList<std::pair<QString, QString>> items; // title, folder
    // With no search folder an empty path is passed; "/" is titled "Anywhere" and every other
    // parent shows its full path.
    for (const QString &path : SearchFolders::parentsAndPath(searchFolder.value_or(QString()))) {
        const QString title = path == QLatin1String("/") ? QCoreApplication::translate("SearchWindow", "Anywhere") : path;
        items.append({title, path});
    }
    for (const QString &path : subFolders) {
        if (path.isEmpty())
            continue;
        // A sub-folder item is titled by its last component but holds the full path, e.g. "a/b/c"
        // shows " • /c".
        items.append({QStringLiteral(" \u2022 /") + path.section(QLatin1Char('/'), -1), path});
    }
    // Stays -1 when there is no search folder or no item matches it, so nothing is selected.
    int selected = -1;
    if (searchFolder) {
        for (int i = 0; i < items.size(); ++i) {
            if (items.at(i).second == *searchFolder) {
                selected = i;
                break;
            }
        }
    }

    // The menu is rebuilt only when it changed, so that a refresh tells assistive technology
    // nothing new.
    bool same = m_menu->count() == items.size() && m_menu->currentIndex() == selected;
    for (int i = 0; same && i < items.size(); ++i)
        same = m_menu->itemText(i) == items.at(i).first && m_menu->itemData(i).toString() == items.at(i).second;
    if (same)
        return;
    // Blocking signals keeps the clear and the refill from reporting index changes to the window.
    const QSignalBlocker block(m_menu);
    m_menu->clear();
    for (const auto &[title, path] : items) {
        m_menu->addItem(title, path);
        if (path == QLatin1String("/"))
            m_menu->setItemData(m_menu->count() - 1, anywhereNote(), Qt::ToolTipRole);
    }
    m_menu->setCurrentIndex(selected);
}

std::optional<QString> FolderMenu::folderAt(int index) const
{
    const QVariant represented = m_menu->itemData(index);
    // An index out of range gives an invalid QVariant, so none.
    if (!represented.isValid() || represented.toString().isEmpty())
        return std::nullopt;
    return represented.toString();
}

} // namespace quillmoor
