#pragma once
// Telling the user, at start, that the settings file was damaged and kept aside: a message box
// beside the main window that does not hold up the launch.

#include <QStringList>

class QMessageBox;
class QWidget;

// Shows the notices in one message box over parent; none when there are no notices.
QMessageBox *showSettingsNotices(QWidget *parent, const QStringList &notices);
