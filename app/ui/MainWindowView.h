#pragma once
// The main window's drop area. It accepts drags of mail files ("text/uri-list" file URLs: .eml,
// .emlx and mbox files, and mailbox folders that hold an mbox file) and of mail data
// ("message/rfc822", delivered as ".eml" files into the temporary folder), and hands what is
// dropped to the application as opened files, with the keyboard modifiers held at the drop (Alt
// is the Option key). While a drag is over it, it is highlighted when it accepts the drag and
// tells why when it refuses it (dragFeedback).

#include <QMimeData>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QDropEvent;

class MainWindowView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool highlighted READ isHighlighted)
public:
    using OpenFiles = std::function<void(const QStringList &files, Qt::KeyboardModifiers modifiers)>;

    explicit MainWindowView(QWidget *parent = nullptr);

    // Where dropped files go: the application's opened-files entry.
    void setOpenFiles(OpenFiles openFiles) { m_openFiles = std::move(openFiles); }
    // Where mail data is delivered (the temporary folder unless set).
    void setPromiseFolder(const QString &folder) { m_promiseFolder = folder; }
    QString promiseFolder() const;

    // Copy when canImportFromPB accepts the drag, otherwise no operation.
    Qt::DropAction operationForDragInfo(const QDropEvent *info) const;
    // Whether the drag carries something to archive: the last file name's extension begins
    // with "eml" or is "mbox" (a folder only when it holds a file named "mbox"), or else the
    // last promised name's extension begins with "eml" or "mbox". Case-sensitive.
    bool canImportFromPB(const QMimeData *pasteboard) const;
    // Why the drag is refused, for the user; empty when it is accepted.
    QString refusalReason(const QMimeData *pasteboard) const;
    // Whether an accepted drag is over the view now.
    bool isHighlighted() const { return m_highlighted; }
    // The drop: false when refused; true, importing nothing, for a drag from inside this
    // application; otherwise whether the import gave a list (an empty one included).
    bool performDragOperation(QDropEvent *info);
    // Imports mail data (first) or file names; none when the drag carries neither.
    std::optional<QStringList> importFromPB(const QMimeData *pasteboard, const QString &folder,
                                            Qt::KeyboardModifiers modifiers);
    // Delivers the mail data into folder and opens the delivered files.
    QStringList importFilePromise(const QMimeData *pasteboard, const QString &folder,
                                  Qt::KeyboardModifiers modifiers);
    // Opens the dropped local files; none when the drag names no file.
    std::optional<QStringList> importFilenames(const QMimeData *pasteboard, Qt::KeyboardModifiers modifiers);

    // A folder named like an mbox file keeps its messages in a file named "mbox"; whether this
    // one has none, so that there is nothing to split (Mail's own mailbox folders, for one).
    static bool isMboxFolderWithoutMbox(const QString &path);
    // The local files a drag names, in order; none when it names none.
    static std::optional<QStringList> filenamesOf(const QMimeData *pasteboard);
    // Whether the drag started inside this application.
    static bool isDragFromThisApplication(const QDropEvent *info);

signals:
    // A drag over the view: accepted or not, and what to tell the user; with an empty text the
    // drag has left or been dropped.
    void dragFeedback(bool accepted, const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void answerDrag(QDropEvent *event);
    void setHighlighted(bool on, const QString &text);

    OpenFiles m_openFiles;
    QString m_promiseFolder;
    bool m_highlighted = false;
};
