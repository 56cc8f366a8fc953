#include "PathBar.h"

#include "SearchFolders.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>

namespace quillmoor {

PathBar::PathBar(QWidget *parent) : QWidget(parent), m_layout(new QHBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addStretch(1);
    setAccessibleName(tr("Path"));
}

QStringList PathBar::folders() const
{
    return m_url.isLocalFile() ? SearchFolders::parentsAndPath(m_url.toLocalFile()) : QStringList();
}

void PathBar::setURL(const QUrl &url)
{
    if (url == m_url)
        return;
    m_url = url;
    rebuild();
}

void PathBar::rebuild()
{
    for (QPushButton *button : std::as_const(m_buttons))
        delete button;
    m_buttons.clear();
    const QStringList paths = folders();
    for (int i = 0; i < paths.size(); ++i) {
        const QString &folder = paths.at(i);
        const QString name = folder == QLatin1String("/") ? QStringLiteral("/") : folder.section(QLatin1Char('/'), -1);
        auto *button = new QPushButton(i == 0 ? name : QStringLiteral("\u203A ") + name, this);
        button->setFlat(true);
        button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        button->setStyleSheet(QStringLiteral("QPushButton { padding: 2px 4px; }"));
        button->setAccessibleName(folder);
        button->setToolTip(folder);
        button->setFocusPolicy(Qt::TabFocus);
        if (i == 0)
            button->setIcon(style()->standardIcon(QStyle::SP_DriveHDIcon));
        connect(button, &QPushButton::clicked, this, [this, i]() { clickComponent(i); });
        m_layout->insertWidget(i, button);
        m_buttons.append(button);
    }
}

void PathBar::clickComponent(int position)
{
    const QStringList paths = folders();
    m_clicked = position >= 0 && position < paths.size() ? paths.at(position) : QString();
    emit clicked();
}

} // namespace quillmoor
