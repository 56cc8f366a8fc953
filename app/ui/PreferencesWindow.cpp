/*
 * Builds the preferences window and reloads every control from the stored settings each time the
 * window is shown. It has two folder lists with add and remove buttons, a destination row, and one
 * check box per boolean setting. fillList rewrites a list only when its texts differ from the
 * stored ones, so unchanged refreshes keep the user's selection. settingBoxes is the one list that
 * both the layout and refresh walk, and each box's object name is the key it loads.
 */
#include "PreferencesWindow.h"

#include "AccessibleRoles.h"
#include "ScreenFit.h"

#include "QuillmoorSettings.h"
#include "UserDefaults.h"
#include "WindowKeys.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QStringList storedList(const QString &key)
{
    // A missing array reads as an empty list.
    return QuillmoorSettings::defaults().stringArrayForKey(key).value_or(QStringList());
}

void fillList(QListWidget *list, const QStringList &entries)
{
    // When count, order and texts all match, the list is left untouched and keeps its selection;
    // e.g. a list showing ["~/Mail"] with ["~/Mail"] stored returns at once. Any difference clears
    // and repopulates it, which drops the selection.
    if (list->count() == entries.size()) {
        bool same = true;
        for (int i = 0; i < entries.size() && same; ++i)
            same = list->item(i)->text() == entries.at(i);
        if (same)
            return;
    }
    list->clear();
    list->addItems(entries);
}

QStringList selectedTexts(const QListWidget *list)
{
    QStringList texts;
    // Walking rows rather than using selectedItems gives row order, not the order of selecting;
    // equal rows that are both selected each appear once.
    for (int row = 0; row < list->count(); ++row)
        if (list->item(row)->isSelected())
            texts.append(list->item(row)->text());
    return texts;
}

QPushButton *smallButton(const QString &text, const QString &name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    return button;
}

} // namespace

PreferencesWindow::PreferencesWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    quillmoor::AccessibleRoles::registerWindow(staticMetaObject.className(), QAccessible::Dialog);
    setWindowTitle(tr("Quillmoor Preferences"));
    setObjectName(QStringLiteral("prefsWindow"));
    setAccessibleName(windowTitle());

    // Sources.
    auto *sourcesBox = new QGroupBox(tr("Folders to archive"), this);
    sourcesList = new QListWidget(sourcesBox);
    sourcesList->setObjectName(QStringLiteral("sourcesList"));
    sourcesList->setAccessibleName(tr("Folders to archive"));
    // Several rows can be selected at once; the remove actions take all selected rows.
    sourcesList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    addSourceButton = smallButton(tr("Add..."), QStringLiteral("addSourceButton"), sourcesBox);
    addSourceButton->setAccessibleName(tr("Add a folder to archive"));
    removeSourceButton = smallButton(tr("Remove"), QStringLiteral("removeSourceButton"), sourcesBox);
    removeSourceButton->setAccessibleName(tr("Remove the selected folders to archive"));
    auto *sourcesButtons = new QHBoxLayout;
    sourcesButtons->addWidget(addSourceButton);
    sourcesButtons->addWidget(removeSourceButton);
    sourcesButtons->addStretch(1);
    auto *sourcesLayout = new QVBoxLayout(sourcesBox);
    sourcesLayout->addWidget(sourcesList);
    sourcesLayout->addLayout(sourcesButtons);

    // Exclusions.
    auto *excludeBox = new QGroupBox(tr("Folders never archived"), this);
    excludeList = new QListWidget(excludeBox);
    excludeList->setObjectName(QStringLiteral("excludeList"));
    excludeList->setAccessibleName(tr("Folders never archived"));
    excludeList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    addExcludeButton = smallButton(tr("Add..."), QStringLiteral("addExcludeButton"), excludeBox);
    addExcludeButton->setAccessibleName(tr("Add a folder never to archive"));
    removeExcludeButton = smallButton(tr("Remove"), QStringLiteral("removeExcludeButton"), excludeBox);
    removeExcludeButton->setAccessibleName(tr("Remove the selected folders never archived"));
    auto *excludeButtons = new QHBoxLayout;
    excludeButtons->addWidget(addExcludeButton);
    excludeButtons->addWidget(removeExcludeButton);
    excludeButtons->addStretch(1);
    auto *excludeLayout = new QVBoxLayout(excludeBox);
    excludeLayout->addWidget(excludeList);
    excludeLayout->addLayout(excludeButtons);

    // Destination.
    destinationField = new QLineEdit(this);
    destinationField->setObjectName(QStringLiteral("destinationField"));
    destinationField->setAccessibleName(tr("Destination folder"));
    destinationField->setPlaceholderText(tr("the folder that holds the archive"));
    chooseDestinationButton = smallButton(tr("Choose..."), QStringLiteral("chooseDestinationButton"), this);
    chooseDestinationButton->setAccessibleName(tr("Choose the destination folder"));
    auto *destinationRow = new QHBoxLayout;
    destinationRow->addWidget(destinationField, 1);
    destinationRow->addWidget(chooseDestinationButton);

    // Options.
    runAtStart = settingBox(tr("Archive when Quillmoor starts"), QStringLiteral("runAtStart"));
    archiveAtScreenlock = settingBox(tr("Archive when the screen locks"), QStringLiteral("archiveAtScreenlock"));
    archiveAtScreensaver = settingBox(tr("Archive when the screen saver starts"), QStringLiteral("archiveAtScreensaver"));
    makeWindowsFriendlyFilenames = settingBox(tr("Windows-friendly file names"), QStringLiteral("MakeWindowsFriendlyFilenames"));
    dontAddTinyHeaders = settingBox(tr("No small header lines on the PDF pages"), QStringLiteral("DontAddTinyHeaders"));

    auto *form = new QFormLayout;
    auto *destinationLabel = new QLabel(tr("Destination:"), this);
    destinationLabel->setBuddy(destinationField);
    form->addRow(destinationLabel, destinationRow);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(sourcesBox, 1);
    layout->addWidget(excludeBox, 1);
    layout->addLayout(form);
    // The boxes are stacked in settingBoxes order, under the destination row.
    for (QCheckBox *box : settingBoxes())
        layout->addWidget(box);

    // Ctrl+W and Escape close it.
    quillmoor::WindowKeys::install(this);

    resize(520, 560);
    quillmoor::ScreenFit::keepOnScreen(this);
}

QCheckBox *PreferencesWindow::settingBox(const QString &title, const QString &key)
{
    auto *box = new QCheckBox(title, this);
    box->setObjectName(key);
    box->setAccessibleName(title);
    return box;
}

void PreferencesWindow::refresh()
{
    fillList(sourcesList, storedList(QStringLiteral("foldersToScan")));
    fillList(excludeList, storedList(QStringLiteral("foldersToExclude")));
    // A missing destination leaves the field empty, so its placeholder shows.
    const QString destination = QuillmoorSettings::defaults().stringForKey(QStringLiteral("destination")).value_or(QString());
    // setText is skipped only when the field has focus and already shows the stored text, which
    // keeps the cursor and selection in place; in every other case the stored value replaces the
    // field's text.
    if (!destinationField->hasFocus() || destinationField->text() != destination)
        destinationField->setText(destination);
    for (QCheckBox *box : settingBoxes()) {
        // Blocking signals stops setChecked from emitting toggled, which the delegate connects to
        // writing the setting, so loading a value is not taken for a user change.
        const QSignalBlocker quiet(box);
        box->setChecked(QuillmoorSettings::defaults().boolForKey(box->objectName()));
    }
}

QStringList PreferencesWindow::selectedSources() const { return selectedTexts(sourcesList); }
QStringList PreferencesWindow::selectedExcludes() const { return selectedTexts(excludeList); }

QList<QCheckBox *> PreferencesWindow::settingBoxes() const
{
    // The order here is the order of the boxes on screen.
    return {runAtStart, archiveAtScreenlock, archiveAtScreensaver, makeWindowsFriendlyFilenames, dontAddTinyHeaders};
}

void PreferencesWindow::showEvent(QShowEvent *event)
{
    // Refreshing before the base showEvent means that every showing, a re-show included, already
    // displays the stored values.
    refresh();
    QWidget::showEvent(event);
}
