/*
 * Gives a window two actions it owns: the platform's close shortcuts close it, and Escape closes
 * it unless the optional `escape` callback returns true to keep it open.
 */
#include "WindowKeys.h"

#include <QAction>
#include <QKeySequence>
#include <QWidget>

namespace quillmoor::WindowKeys {

void install(QWidget *window, std::function<bool()> escape)
{
    auto *close = new QAction(QWidget::tr("Close Window"), window);
    close->setObjectName(QStringLiteral("closeWindowAction"));
    close->setShortcuts(QKeySequence::Close);
    QObject::connect(close, &QAction::triggered, window, &QWidget::close);
    window->addAction(close);

    auto *cancel = new QAction(QWidget::tr("Close Window"), window);
    cancel->setObjectName(QStringLiteral("escapeAction"));
    cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    QObject::connect(cancel, &QAction::triggered, window, [window, escape] {
        if (escape && escape())
            return;
        window->close();
    });
    window->addAction(cancel);
}

} // namespace quillmoor::WindowKeys
