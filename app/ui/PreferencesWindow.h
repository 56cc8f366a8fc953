#pragma once
// The preferences window: the source folders and the excluded folders, each with add and
// remove buttons; the destination field with its chooser; and check boxes for the boolean
// settings. It shows the stored settings (refresh()) and writes the check boxes straight into
// them; the folder actions belong to the application delegate.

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
