/*
 * Gathers the notices into one non-modal warning box with a blank line between them, shows it and
 * returns it; returns null when there are none.
 */
#include "SettingsNotice.h"

#include <QMessageBox>

QMessageBox *showSettingsNotices(QWidget *parent, const QStringList &notices)
{
    if (notices.isEmpty())
        return nullptr;
    auto *box = new QMessageBox(QMessageBox::Warning, QObject::tr("Quillmoor settings"),
                                notices.join(QStringLiteral("\n\n")), QMessageBox::Ok, parent);
    box->setInformativeText(QObject::tr("Check the folders to archive and the destination in the Preferences."));
    // The box deletes itself once closed, so the returned pointer is good only until then.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->setAccessibleName(QObject::tr("Quillmoor settings"));
    box->show();
    return box;
}
