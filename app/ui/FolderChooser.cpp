/*
 * Opens Qt's non-native folder dialog, which deletes itself when closed, and reports the accepted
 * choice through `confirmed`; the returned pointer is valid only until the dialog closes.
 */
#include "FolderChooser.h"

#include <QDir>
#include <QFileInfo>

namespace FolderChooser {

QFileDialog *open(const Options &options, std::function<void(const QString &path)> confirmed)
{
    auto *dialog = new QFileDialog(options.sheetOn);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Qt's own dialog: the prompt and message show on every desktop, and it is the same in tests.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setOption(QFileDialog::ReadOnly, false);             // "New Folder" stays available
    dialog->setOption(QFileDialog::DontResolveSymlinks, false);  // links resolved
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (!options.prompt.isEmpty())
        dialog->setLabelText(QFileDialog::Accept, options.prompt);
    dialog->setWindowTitle(options.message.isEmpty() ? options.prompt : options.message);
    dialog->setAccessibleName(options.accessibleName.isEmpty() ? dialog->windowTitle()
                                                               : options.accessibleName);
    if (!options.startFolder.isEmpty())
        dialog->setDirectory(options.startFolder);
    // Window-modal only when it has a parent to attach to; otherwise it blocks nothing.
    dialog->setWindowModality(options.sheetOn ? Qt::WindowModal : Qt::NonModal);

    QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, confirmed] {
        const QStringList chosen = dialog->selectedFiles();
        QString path;
        // An empty selection still calls `confirmed`, with an empty path.
        if (!chosen.isEmpty() && !chosen.constFirst().isEmpty()) {
            const QFileInfo info(chosen.constFirst());
            // An existing folder gives its canonical path with links resolved; a path that does
            // not exist yet is only made absolute and cleaned, so "/tmp/x/../new" becomes
            // "/tmp/new".
            path = info.exists() ? info.canonicalFilePath() : QDir::cleanPath(info.absoluteFilePath());
        }
        if (confirmed)
            confirmed(path);
    });
    dialog->show();
    return dialog;
}

} // namespace FolderChooser
