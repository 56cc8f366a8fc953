#include "FolderMenu.h"

#include "SearchFolders.h"

#include <QComboBox>
#include <QCoreApplication>

namespace quillmoor {

void FolderMenu::rebuild(const std::optional<QString> &searchFolder, const QStringList &subFolders)
{
    const QSignalBlocker block(m_menu);
    m_menu->clear();
    for (const QString &path : SearchFolders::parentsAndPath(searchFolder.value_or(QString()))) {
        const QString title = path == QLatin1String("/") ? QCoreApplication::translate("SearchWindow", "Anywhere") : path;
        m_menu->addItem(title, path);
    }
    for (const QString &path : subFolders) {
        if (path.isEmpty())
            continue;
        m_menu->addItem(QStringLiteral(" \u2022 /") + path.section(QLatin1Char('/'), -1), path);
    }
    int selected = -1;
    if (searchFolder) {
        for (int i = 0; i < m_menu->count(); ++i) {
            if (m_menu->itemData(i).toString() == *searchFolder) {
                selected = i;
                break;
            }
        }
    }
    m_menu->setCurrentIndex(selected);
}

std::optional<QString> FolderMenu::folderAt(int index) const
{
    const QVariant represented = m_menu->itemData(index);
    if (!represented.isValid() || represented.toString().isEmpty())
        return std::nullopt;
    return represented.toString();
}

} // namespace quillmoor
