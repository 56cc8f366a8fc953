#pragma once
// The main window's drop area. It accepts drags of mail files and folders ("text/uri-list"
// file URLs) and of mail data ("message/rfc822", delivered as ".eml" files into the temporary
// folder), and hands what is dropped to the application as opened files, with the keyboard
// modifiers held at the drop (Alt is the Option key).

#include <QMimeData>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QDropEvent;

class MainWindowView : public QWidget
{
    Q_OBJECT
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
    // with "eml" or is "mbox", or else the last promised name's extension begins with "eml" or
    // "mbox". Case-sensitive.
    bool canImportFromPB(const QMimeData *pasteboard) const;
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

    // The local files a drag names, in order; none when it names none.
    static std::optional<QStringList> filenamesOf(const QMimeData *pasteboard);
    // Whether the drag started inside this application.
    static bool isDragFromThisApplication(const QDropEvent *info);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void answerDrag(QDropEvent *event);

    OpenFiles m_openFiles;
    QString m_promiseFolder;
};
