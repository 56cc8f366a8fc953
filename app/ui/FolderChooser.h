#pragma once
// The folder choosers: a directory dialog where folders (not files) can be chosen and new
// folders created, one at a time, links resolved. It returns at once; `confirmed` runs with the
// chosen folder's path when the user confirms, nothing runs on cancel. Shown on a window it is
// window-modal on it (a sheet); without one it stands on its own. Several may be open.

#include <QFileDialog>
#include <QString>

#include <functional>

namespace FolderChooser {

struct Options
{
    QString prompt;          // the confirm button's text ("Choose", "Exclude")
    QString message;         // shown as the dialog's title; empty: none
    QString startFolder;     // empty: the dialog's own default
    QWidget *sheetOn = nullptr;
    QString accessibleName;  // of the dialog
};

// Opens the chooser and returns it (it deletes itself when closed).
QFileDialog *open(const Options &options, std::function<void(const QString &path)> confirmed);

} // namespace FolderChooser
