#include "MainWindowView.h"

#include "DroppedMessages.h"
#include "PathText.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QUrl>

MainWindowView::MainWindowView(QWidget *parent)
    : QWidget(parent)
{
    setAcceptDrops(true);
    setAccessibleName(tr("Drop mail files here"));
}

QString MainWindowView::promiseFolder() const
{
    return m_promiseFolder.isEmpty() ? QDir::tempPath() : m_promiseFolder;
}

std::optional<QStringList> MainWindowView::filenamesOf(const QMimeData *pasteboard)
{
    if (!pasteboard || !pasteboard->hasUrls())
        return std::nullopt;
    QStringList names;
    for (const QUrl &url : pasteboard->urls())
        if (url.isLocalFile())
            names.append(QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath()));
    if (names.isEmpty())
        return std::nullopt;
    return names;
}

bool MainWindowView::isDragFromThisApplication(const QDropEvent *info)
{
    return info && info->source() != nullptr;
}

bool MainWindowView::canImportFromPB(const QMimeData *pasteboard) const
{
    if (const std::optional<QStringList> names = filenamesOf(pasteboard)) {
        const QString x = PathText::pathExtension(names->constLast());
        if (x.startsWith(QLatin1String("eml")) || x == QLatin1String("mbox"))
            return true;
    }
    // Mail data is only named here; it is written out at the drop, not on every move.
    const QStringList promised = DroppedMessages::promisedNames(pasteboard);
    if (promised.isEmpty())
        return false;
    const QString y = PathText::pathExtension(promised.constLast());
    return y.startsWith(QLatin1String("eml")) || y.startsWith(QLatin1String("mbox"));
}

Qt::DropAction MainWindowView::operationForDragInfo(const QDropEvent *info) const
{
    return info && canImportFromPB(info->mimeData()) ? Qt::CopyAction : Qt::IgnoreAction;
}

void MainWindowView::answerDrag(QDropEvent *event)
{
    const Qt::DropAction operation = operationForDragInfo(event);
    if (operation == Qt::CopyAction && (event->possibleActions() & Qt::CopyAction)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
    }
}

void MainWindowView::dragEnterEvent(QDragEnterEvent *event) { answerDrag(event); }
void MainWindowView::dragMoveEvent(QDragMoveEvent *event) { answerDrag(event); }
void MainWindowView::dragLeaveEvent(QDragLeaveEvent *) {}

void MainWindowView::dropEvent(QDropEvent *event)
{
    if (performDragOperation(event)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
    }
}

bool MainWindowView::performDragOperation(QDropEvent *info)
{
    if (operationForDragInfo(info) == Qt::IgnoreAction)
        return false;
    if (isDragFromThisApplication(info))
        return true;
    return importFromPB(info->mimeData(), promiseFolder(), info->modifiers()).has_value();
}

std::optional<QStringList> MainWindowView::importFromPB(const QMimeData *pasteboard, const QString &folder,
                                                        Qt::KeyboardModifiers modifiers)
{
    if (DroppedMessages::carriesMessages(pasteboard))
        return importFilePromise(pasteboard, folder, modifiers);
    if (pasteboard && pasteboard->hasUrls())
        return importFilenames(pasteboard, modifiers);
    return std::nullopt;
}

QStringList MainWindowView::importFilePromise(const QMimeData *pasteboard, const QString &folder,
                                              Qt::KeyboardModifiers modifiers)
{
    const QStringList paths = DroppedMessages::deliver(pasteboard, folder);
    if (!paths.isEmpty() && m_openFiles)
        m_openFiles(paths, modifiers);
    return paths;
}

std::optional<QStringList> MainWindowView::importFilenames(const QMimeData *pasteboard,
                                                           Qt::KeyboardModifiers modifiers)
{
    if (!pasteboard || !pasteboard->hasUrls())
        return std::nullopt;
    const QStringList list = filenamesOf(pasteboard).value_or(QStringList());
    if (!list.isEmpty() && m_openFiles)
        m_openFiles(list, modifiers);
    return list;
}
