#pragma once
// The preferences window: the source folders and the excluded folders, each with add and
// remove buttons; the destination field with its chooser; and check boxes for the boolean
// settings, each named after its setting. It shows the stored settings (refresh()); what the
// controls change (folders, destination, check boxes) belongs to the application delegate.

#include <QList>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;

class PreferencesWindow : public QWidget
{
    Q_OBJECT
public:
    explicit PreferencesWindow(QWidget *parent = nullptr);

    // Shows what the settings hold now.
    void refresh();
    // The stored entries of the selected rows, in list order.
    QStringList selectedSources() const;
    QStringList selectedExcludes() const;
    // The check boxes of the boolean settings; each one's object name is its setting's key.
    QList<QCheckBox *> settingBoxes() const;

    QListWidget *sourcesList = nullptr;
    QPushButton *addSourceButton = nullptr;
    QPushButton *removeSourceButton = nullptr;
    QListWidget *excludeList = nullptr;
    QPushButton *addExcludeButton = nullptr;
    QPushButton *removeExcludeButton = nullptr;
    QLineEdit *destinationField = nullptr;
    QPushButton *chooseDestinationButton = nullptr;
    QCheckBox *runAtStart = nullptr;
    QCheckBox *archiveAtScreenlock = nullptr;
    QCheckBox *archiveAtScreensaver = nullptr;
    QCheckBox *makeWindowsFriendlyFilenames = nullptr;
    QCheckBox *dontAddTinyHeaders = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCheckBox *settingBox(const QString &title, const QString &key);
};
