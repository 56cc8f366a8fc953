/*
 * Builds the main window's controls as children of a drop-area view, lays them out in rows, and
 * fills the menu bar with actions kept in public members. The buttons, progress bar, count label
 * and status line come first, with the drop hint at the bottom. The only behaviour wired here is
 * the hint label following the drop area's dragFeedback signal; no button or menu action is
 * connected in this file. withKey merges a chosen shortcut with the platform's standard bindings
 * for the same command.
 */
#include "MainWindow.h"

#include "MainWindowView.h"
#include "ScaledProgressBar.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The key that every desktop expects first, then the platform's own keys for the same command
// (some platform themes name none for Preferences or Quit).
QList<QKeySequence> withKey(const QKeySequence &key, QKeySequence::StandardKey standard)
{
    // The chosen key goes first, so QAction::setShortcuts makes it the primary shortcut. Platform
    // bindings equal to it are skipped: if the platform's Quit binding is Ctrl+Q, the list stays
    // {Ctrl+Q}; a different binding is added after it, giving {Ctrl+Q, other}.
    QList<QKeySequence> keys{key};
    for (const QKeySequence &other : QKeySequence::keyBindings(standard))
        if (!keys.contains(other))
            keys.append(other);
    return keys;
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(tr("Quillmoor"));
    setObjectName(QStringLiteral("mainWindow"));
    setAccessibleName(tr("Quillmoor"));
    // An ordinary window: it neither floats above other windows nor stays on top.
    setWindowFlags(Qt::Window);

    // Every control below is created as a child of this view, so the whole window area lies inside
    // the drop area and its highlight.
    dropArea = new MainWindowView(this);
    dropArea->setObjectName(QStringLiteral("dropArea"));
    setCentralWidget(dropArea);

    startStopButton = new QPushButton(tr("Start"), dropArea);
    startStopButton->setObjectName(QStringLiteral("startStopButton"));
    // Copies the text the button has now; a later setText on the button does not change its
    // accessible name.
    startStopButton->setAccessibleName(startStopButton->text());
    startStopButton->setDefault(true);

    exportButton = new QPushButton(tr("Export"), dropArea);
    exportButton->setObjectName(QStringLiteral("exportButton"));
    exportButton->setAccessibleName(tr("Export"));
    exportButton->setToolTip(tr("Write a full copy of the sources into a new dated folder under Exports"));

    newSearchWindowButton = new QPushButton(tr("New Search Window"), dropArea);
    newSearchWindowButton->setObjectName(QStringLiteral("newSearchWindowButton"));
    newSearchWindowButton->setAccessibleName(tr("New Search Window"));

    progress = new ScaledProgressBar(dropArea);
    progress->setObjectName(QStringLiteral("progress"));
    progress->setAccessibleName(tr("Archiving progress"));

    progressLabel = new QLabel(dropArea);
    progressLabel->setObjectName(QStringLiteral("progressLabel"));
    // Reserves the width of the sample text so the bar does not shift as the count grows; "000000"
    // leaves room for six-digit counts.
    progressLabel->setMinimumWidth(progressLabel->fontMetrics().horizontalAdvance(QStringLiteral("Done: 000000 emails")));

    latestProgressMessage = new QLabel(dropArea);
    latestProgressMessage->setObjectName(QStringLiteral("latestProgressMessage"));
    latestProgressMessage->setWordWrap(true);
    // Plain text, so a message that contains "<" or other markup characters is shown literally
    // rather than parsed as rich text.
    latestProgressMessage->setTextFormat(Qt::PlainText);
    latestProgressMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Three line spacings of the label's font keep room for a message wrapped over up to three
    // lines without moving the layout.
    latestProgressMessage->setMinimumHeight(latestProgressMessage->fontMetrics().lineSpacing() * 3);
    latestProgressMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // Kept in a const so the lambda below can put the default hint back once a drag ends.
    const QString dropHint = tr("Drop .eml, .emlx or mbox files on this window to archive them. "
                                "Mail folders to archive are set in Preferences.");
    auto *hint = new QLabel(dropHint, dropArea);
    hint->setObjectName(QStringLiteral("dropHint"));
    hint->setAccessibleName(hint->text());
    hint->setWordWrap(true);
    // The idle hint is shown greyed; the lambda enables the label only while feedback text is
    // present.
    hint->setEnabled(false);
    // While a drag is over the window the hint tells what the window makes of it.
    connect(dropArea, &MainWindowView::dragFeedback, hint, [hint, dropHint](bool, const QString &text) {
        // The accepted flag is ignored; an empty text means the drag left or was dropped and
        // restores the default hint. The comparison matters because the view emits on every drag
        // move, so the same text would otherwise be set again and again.
        const QString shown = text.isEmpty() ? dropHint : text;
        hint->setEnabled(!text.isEmpty());
        if (hint->text() != shown) {
            hint->setText(shown);
            hint->setAccessibleName(shown);
        }
    });

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(startStopButton);
    buttons->addWidget(exportButton);
    // The stretch pushes New Search Window to the right edge, away from the run buttons.
    buttons->addStretch(1);
    buttons->addWidget(newSearchWindowButton);

    auto *bar = new QHBoxLayout;
    // Stretch factor 1 gives the bar all spare width; the label keeps the minimum width set above.
    bar->addWidget(progress, 1);
    bar->addWidget(progressLabel);

    auto *layout = new QVBoxLayout(dropArea);
    layout->addLayout(buttons);
    layout->addLayout(bar);
    // The status message takes the spare height, which keeps the hint pinned to the bottom.
    layout->addWidget(latestProgressMessage, 1);
    layout->addWidget(hint);

    // The menu bar.
    QMenu *archive = menuBar()->addMenu(tr("&Archive"));
    archive->setAccessibleName(tr("Archive"));
    ssMenu = archive->addAction(tr("Start Archiving"));
    ssMenu->setObjectName(QStringLiteral("ssMenu"));
    // Passing the key text through tr lets a translation change the shortcut along with the label.
    ssMenu->setShortcut(QKeySequence(tr("Ctrl+R")));
    pauseItem = archive->addAction(tr("Pause"));
    pauseItem->setObjectName(QStringLiteral("pauseItem"));
    archive->addSeparator();
    preferencesItem = archive->addAction(tr("Preferences..."));
    preferencesItem->setObjectName(QStringLiteral("preferencesItem"));
    preferencesItem->setShortcuts(withKey(QKeySequence(Qt::CTRL | Qt::Key_Comma), QKeySequence::Preferences));
    // The menu roles let Qt move Preferences and Quit into the application menu on platforms that
    // have one.
    preferencesItem->setMenuRole(QAction::PreferencesRole);
    archive->addSeparator();
    quitItem = archive->addAction(tr("Quit"));
    quitItem->setObjectName(QStringLiteral("quitItem"));
    quitItem->setShortcuts(withKey(QKeySequence(Qt::CTRL | Qt::Key_Q), QKeySequence::Quit));
    quitItem->setMenuRole(QAction::QuitRole);

    QMenu *windowMenu = menuBar()->addMenu(tr("&Window"));
    windowMenu->setAccessibleName(tr("Window"));
    newSearchWindowItem = windowMenu->addAction(tr("New Search Window"));
    newSearchWindowItem->setObjectName(QStringLiteral("newSearchWindowItem"));
    newSearchWindowItem->setShortcut(QKeySequence::New);

    QMenu *help = menuBar()->addMenu(tr("&Help"));
    help->setAccessibleName(tr("Help"));
    helpItem = help->addAction(tr("Quillmoor Help"));
    helpItem->setObjectName(QStringLiteral("helpItem"));
    helpItem->setShortcut(QKeySequence::HelpContents);

    // Menu items are named by their texts.
    for (QAction *item : {ssMenu, pauseItem, preferencesItem, quitItem, newSearchWindowItem, helpItem})
        item->setToolTip(item->text());

    // Initial size only; the layouts' minimum sizes can still enlarge it.
    resize(520, 240);
}
