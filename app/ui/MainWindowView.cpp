/*
 * Implements the drop area: answerDrag handles each drag enter and move. It accepts the drag with
 * a copy action and highlights when canImportFromPB finds mail in it; otherwise it refuses and
 * emits the text from refusalReason. A drop passes through performDragOperation to importFromPB,
 * which prefers promised mail data (written into promiseFolder) over file URLs. The resulting
 * paths go, with the drop's modifiers, to the m_openFiles callback when one is set. The highlight
 * flag drives paintEvent, and each change to it schedules a repaint.
 */
#include "MainWindowView.h"

#include "DroppedMessages.h"
#include "PathText.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QPainter>
#include <QUrl>

MainWindowView::MainWindowView(QWidget *parent)
    : QWidget(parent)
{
    // Without this, Qt delivers no drag events to the view.
    setAcceptDrops(true);
    setAccessibleName(tr("Drop mail files here"));
}

QString MainWindowView::promiseFolder() const
{
    // An empty folder, whether unset or set to empty, falls back to the system's temporary
    // directory.
    return m_promiseFolder.isEmpty() ? QDir::tempPath() : m_promiseFolder;
}

std::optional<QStringList> MainWindowView::filenamesOf(const QMimeData *pasteboard)
{
    // Non-local URLs such as http links are skipped; a drag that holds only those also yields
    // nullopt, so callers never get an empty list from here.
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
    // QDropEvent::source() is non-null only for a drag started in this same application.
    return info && info->source() != nullptr;
}

bool MainWindowView::isMboxFolderWithoutMbox(const QString &path)
{
    // A directory "Inbox.mbox" without a file "Inbox.mbox/mbox" gives true; a plain file named
    // "x.mbox" gives false, since it is not a directory.
    return QFileInfo(path).isDir() && !QFileInfo(path + QStringLiteral("/mbox")).isFile();
}

bool MainWindowView::canImportFromPB(const QMimeData *pasteboard) const
{
    if (const std::optional<QStringList> names = filenamesOf(pasteboard)) {
        // Only the last name decides: dropping a.txt then b.eml passes, while b.eml then a.txt
        // fails this branch. The "eml" prefix admits both "eml" and "emlx".
        const QString x = PathText::pathExtension(names->constLast());
        if (x.startsWith(QLatin1String("eml")))
            return true;
        if (x == QLatin1String("mbox") && !isMboxFolderWithoutMbox(names->constLast()))
            return true;
    }
    // Mail data is only named here; it is written out at the drop, not on every move.
    const QStringList promised = DroppedMessages::promisedNames(pasteboard);
    if (promised.isEmpty())
        return false;
    const QString y = PathText::pathExtension(promised.constLast());
    return y.startsWith(QLatin1String("eml")) || y.startsWith(QLatin1String("mbox"));
}

QString MainWindowView::refusalReason(const QMimeData *pasteboard) const
{
    // An accepted drag gives an empty reason; answerDrag then supplies its own text if the drag
    // still offers no copy.
    if (canImportFromPB(pasteboard))
        return QString();
    const std::optional<QStringList> names = filenamesOf(pasteboard);
    // No local file at all: for instance only non-file URLs, or other data.
    if (!names)
        return tr("Only .eml, .emlx and mbox files can be dropped here.");
    const QFileInfo last(names->constLast());
    // A directory named like an mbox that gets this far must lack its inner "mbox" file; with one,
    // canImportFromPB would have accepted it.
    if (last.isDir() && PathText::pathExtension(last.filePath()) == QLatin1String("mbox"))
        return tr("%1 holds no mbox file. Mail folders are archived from Preferences, not by dropping.").arg(last.fileName());
    if (last.isDir())
        return tr("Folders are not dropped here: add mail folders in Preferences (Folders to archive).");
    return tr("Only .eml, .emlx and mbox files can be dropped here; %1 is none.").arg(last.fileName());
}

Qt::DropAction MainWindowView::operationForDragInfo(const QDropEvent *info) const
{
    return info && canImportFromPB(info->mimeData()) ? Qt::CopyAction : Qt::IgnoreAction;
}

void MainWindowView::answerDrag(QDropEvent *event)
{
    const Qt::DropAction operation = operationForDragInfo(event);
    // Both the verdict and the drag's offered actions must allow a copy. A .eml drag that offers
    // only Move is refused, and because refusalReason is empty for it, the "offers no copy" text
    // is shown.
    if (operation == Qt::CopyAction && (event->possibleActions() & Qt::CopyAction)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        setHighlighted(true, tr("Release to archive."));
    } else {
        // The cursor shows the refusal; the window says why.
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
        const QString reason = refusalReason(event->mimeData());
        setHighlighted(false, reason.isEmpty() ? tr("This drag offers no copy of its files.") : reason);
    }
}

void MainWindowView::setHighlighted(bool on, const QString &text)
{
    // The repaint happens only on a change, but the signal is sent on every call, including each
    // drag move.
    if (m_highlighted != on) {
        m_highlighted = on;
        update();
    }
    emit dragFeedback(on, text);
}

void MainWindowView::paintEvent(QPaintEvent *event)
{
    // The base painting runs first so the overlay lies above the background.
    QWidget::paintEvent(event);
    if (!m_highlighted)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Highlight);
    fill.setAlpha(40);
    painter.setBrush(fill);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 3));
    // The rectangle is inset by 2 pixels so the 3-pixel pen, centred on the path, is not clipped
    // at the widget edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 8, 8);
}

void MainWindowView::dragEnterEvent(QDragEnterEvent *event)
{
    answerDrag(event);
    // A refused drag is still followed (with no drop action), so that the window hears when it
    // leaves and takes its reason back; the moves that follow refuse the drop.
    if (!event->isAccepted()) {
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
    }
}
// Each move reruns the full check, so the answer follows any change in the actions the drag
// offers.
void MainWindowView::dragMoveEvent(QDragMoveEvent *event) { answerDrag(event); }
// An empty text tells listeners that the drag is over, which restores the hint.
void MainWindowView::dragLeaveEvent(QDragLeaveEvent *) { setHighlighted(false, QString()); }

void MainWindowView::dropEvent(QDropEvent *event)
{
    // The highlight is cleared before importing, so the view never stays highlighted, whatever the
    // import gives.
    setHighlighted(false, QString());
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
    // The drop is judged afresh from its own data rather than from the last move's answer.
    if (operationForDragInfo(info) == Qt::IgnoreAction)
        return false;
    if (isDragFromThisApplication(info))
        return true;
    // Only nullopt refuses; an empty list, such as a promise delivery that wrote nothing, still
    // counts as a performed drop.
    return importFromPB(info->mimeData(), promiseFolder(), info->modifiers()).has_value();
}

std::optional<QStringList> MainWindowView::importFromPB(const QMimeData *pasteboard, const QString &folder,
                                                        Qt::KeyboardModifiers modifiers)
{
    // Promised mail data wins even when the drag also carries URLs.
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
    // With no callback set, the data is still delivered and the paths are returned, but nothing
    // opens them.
    if (!paths.isEmpty() && m_openFiles)
        m_openFiles(paths, modifiers);
    return paths;
}

std::optional<QStringList> MainWindowView::importFilenames(const QMimeData *pasteboard,
                                                           Qt::KeyboardModifiers modifiers)
{
    if (!pasteboard || !pasteboard->hasUrls())
        return std::nullopt;
    // A drag with only non-local URLs becomes an empty list returned as a value, which
    // performDragOperation treats as success.
    const QStringList list = filenamesOf(pasteboard).value_or(QStringList());
    if (!list.isEmpty() && m_openFiles)
        m_openFiles(list, modifiers);
    return list;
}
