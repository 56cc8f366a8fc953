#include "QuillmoorAppDelegate.h"

#include "ActionGate.h"
#include "FolderChooser.h"
#include "MainWindow.h"
#include "MainWindowView.h"
#include "OptionKey.h"
#include "PathText.h"
#include "PreferencesWindow.h"
#include "QuillmoorSettings.h"
#include "RenderEmailFolders.h"
#include "RunQueue.h"
#include "ScaledProgressBar.h"
#include "ScreenLockWatcher.h"
#include "SettingsNotice.h"
#include "SingleInstance.h"
#include "SystemLog.h"
#include "UserDefaults.h"

#include "SearchWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

namespace {

// The localized text of a key; the key itself when no translation holds it.
QString localized(const char *key)
{
    return QCoreApplication::translate("QuillmoorAppDelegate", key);
}

platform::UserDefaults &defaults()
{
    return QuillmoorSettings::defaults();
}

// Takes the selected rows out of the list stored under key. Each selected row takes one entry
// away, so two equal rows can be removed one by one.
void removeStoredEntries(const QString &key, QStringList toRemove)
{
    const QStringList stored = defaults().stringArrayForKey(key).value_or(QStringList());
    QStringList kept;
    for (const QString &entry : stored) {
        if (toRemove.removeOne(entry))
            continue;
        kept.append(entry);
    }
    defaults().setObject(kept, key);
}

} // namespace

QuillmoorAppDelegate::QuillmoorAppDelegate(std::shared_ptr<ArchiveRuns> runs, QObject *parent)
    : QObject(parent)
    , m_runs(std::move(runs))
    , m_gate(new ActionGate(this))
    , m_window(std::make_unique<MainWindow>())
    , m_prefsWindow(std::make_unique<PreferencesWindow>())
    , m_status(m_window.get())
{
    connectControls();
}

QuillmoorAppDelegate::~QuillmoorAppDelegate()
{
    for (const QPointer<QFileDialog> &chooser : std::as_const(m_choosers))
        delete chooser.data();
    m_searchWindows.clear();
}

MainWindow *QuillmoorAppDelegate::window() const { return m_window.get(); }
PreferencesWindow *QuillmoorAppDelegate::prefsWindow() const { return m_prefsWindow.get(); }
QPushButton *QuillmoorAppDelegate::startStopButton() const { return m_window->startStopButton; }
QAction *QuillmoorAppDelegate::ssMenu() const { return m_window->ssMenu; }
ScaledProgressBar *QuillmoorAppDelegate::progress() const { return m_window->progress; }
QLabel *QuillmoorAppDelegate::progressLabel() const { return m_window->progressLabel; }
QLabel *QuillmoorAppDelegate::latestProgressMessage() const { return m_window->latestProgressMessage; }

void QuillmoorAppDelegate::connectControls()
{
    // Every control acts through the gate, from the event loop; while the runs are being stopped
    // what the user asks is dropped.
    const auto user = [this](const auto *sender, auto signal, std::function<void()> action) {
        m_gate->route(sender, signal, ActionGate::IfShut::Drop, std::move(action));
    };
    MainWindow *w = m_window.get();
    user(w->startStopButton, &QPushButton::clicked, [this] { startStopButtonPressed(); });
    user(w->exportButton, &QPushButton::clicked, [this] { exportButtonPressed(); });
    user(w->newSearchWindowButton, &QPushButton::clicked, [this] { newSearchWindow(); });
    user(w->ssMenu, &QAction::triggered, [this] { startStopButtonPressed(); });
    user(w->pauseItem, &QAction::triggered, [this] { selectedPause(); });
    user(w->newSearchWindowItem, &QAction::triggered, [this] { newSearchWindow(); });
    user(w->helpItem, &QAction::triggered, [this] { helpAction(); });
    user(w->preferencesItem, &QAction::triggered, [this] {
        m_prefsWindow->show();
        m_prefsWindow->raise();
        m_prefsWindow->activateWindow();
    });
    // A quit asked for while runs are being stopped waits for them (takeQuitRequests).
    connect(w->quitItem, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    w->dropArea->setOpenFiles([this](const QStringList &files, Qt::KeyboardModifiers modifiers) {
        m_gate->ask(ActionGate::IfShut::Drop, [this, files, modifiers] { application(files, modifiers); });
    });

    PreferencesWindow *p = m_prefsWindow.get();
    addApplicationKeys(p);
    user(p->addSourceButton, &QPushButton::clicked, [this] { chooseFolderToScan(); });
    user(p->removeSourceButton, &QPushButton::clicked, [this] { removeSource(); });
    user(p->addExcludeButton, &QPushButton::clicked, [this] { chooseFolderToExclude(); });
    user(p->removeExcludeButton, &QPushButton::clicked, [this] { removeExclude(); });
    user(p->chooseDestinationButton, &QPushButton::clicked, [this] { chooseFolderToGo(); });
    user(p->destinationField, &QLineEdit::editingFinished, [this] {
        storeDestinationTyped();
        setDestination();
    });
    // The check boxes are the boolean settings of the same names.
    for (QCheckBox *box : p->settingBoxes())
        connect(box, &QCheckBox::toggled, m_gate, [this, key = box->objectName()](bool on) {
            m_gate->ask(ActionGate::IfShut::Drop, [key, on] {
                if (defaults().boolForKey(key) != on)
                    defaults().setBool(on, key);
            });
        });
}

void QuillmoorAppDelegate::addApplicationKeys(QWidget *window)
{
    // New Search Window (Ctrl+N), Preferences (Ctrl+,) and Quit (Ctrl+Q) answer in every window,
    // also while the main window is closed.
    window->addActions({m_window->newSearchWindowItem, m_window->preferencesItem, m_window->quitItem});
}

// ---------------------------------------------------------------------------------------------
// Life cycle

void QuillmoorAppDelegate::applicationDidFinishLaunching()
{
    if (m_launched)
        return;
    m_launched = true;
    m_status.clear();
    m_statusTicker = new QTimer(this);
    m_statusTicker->setInterval(2000);
    connect(m_statusTicker, &QTimer::timeout, this, &QuillmoorAppDelegate::updateMessageForUser);
    m_statusTicker->start();
    m_searchWindows.clear();
    // A damaged settings file is kept aside: the user learns it before being asked anything.
    QuillmoorSettings::checkSettingsFile();
    showSettingsNotices(m_window.get(), QuillmoorSettings::takeDamageNotices());

    QuillmoorSettings::fixMovedIncludeAndExcludeFolders();
    // With no destination set, the user is asked for one, once; confirming the chooser starts
    // the folder run, so a run due at start waits for it.
    const QString root = destinationFolder();
    const QStringList folders = QuillmoorSettings::foldersToScan();
    const bool runAtStart = defaults().boolForKey(QStringLiteral("runAtStart"));
    if (!folders.isEmpty() && runAtStart) {
        progressFromEmailRendering(QStringLiteral("Archiving Emails"));
        if (!root.isNull())
            startRun(folders, root, true);
    } else {
        progressFromEmailRendering(QStringLiteral("Waiting..."));
    }

    m_buttonRefresh = new QTimer(this);
    m_buttonRefresh->setInterval(800);
    connect(m_buttonRefresh, &QTimer::timeout, this, &QuillmoorAppDelegate::updateButtonStateTimer);
    m_buttonRefresh->start();
    updateButtonState();
}

void QuillmoorAppDelegate::applicationWillTerminate()
{
    if (m_terminated)
        return;
    m_terminated = true;
    // Nothing is started or changed from now on.
    m_gate->shutForGood();
    stopRuns();
    m_runs->finishRunsAtQuit();
}

void QuillmoorAppDelegate::takeQuitRequests()
{
    QCoreApplication::instance()->installEventFilter(this);
}

bool QuillmoorAppDelegate::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != QCoreApplication::instance() || event->type() != QEvent::Quit)
        return QObject::eventFilter(watched, event);
    if (m_terminated || m_quitting)
        return true; // the quit asked for before ends the process
    // With nothing to stop, the quit goes on as usual: the windows close and the event loop ends.
    if (!m_gate->isShut() && m_runs->runQueueCount() == 0)
        return false;
    // Otherwise it waits for the runs (after a stop that is going on), saying so.
    m_quitting = true;
    m_gate->ask(ActionGate::IfShut::Keep, [this] { quitAfterStoppingRuns(); });
    return true;
}

void QuillmoorAppDelegate::quitAfterStoppingRuns()
{
    if (m_runs->runQueueCount() > 0) {
        // The main window stays up, saying "Stopping...", until the process ends; the other
        // windows go as at any quit.
        applicationShouldHandleReopen();
        for (QWidget *other : QApplication::topLevelWidgets())
            if (other != m_window.get() && other->isVisible())
                other->close();
    }
    applicationWillTerminate();
    Q_EMIT readyToQuit();
}

bool QuillmoorAppDelegate::applicationShouldHandleReopen()
{
    const bool wasHidden = !m_window->isVisible() || m_window->isMinimized();
    if (m_window->isMinimized())
        m_window->showNormal();
    else
        m_window->show();
    m_window->raise();
    m_window->activateWindow();
    return wasHidden;
}

void QuillmoorAppDelegate::listenToOtherStarts(SingleInstance *instance)
{
    // Carried out from the event loop, after the launch sequence, and kept while runs are being
    // stopped: the other start has its answer at once.
    connect(instance, &SingleInstance::openFilesRequested, m_gate, [this](const QStringList &opened) {
        platform::systemLog(QStringLiteral("Opening %1 item(s) handed over by another start: %2")
                                .arg(opened.size())
                                .arg(opened.join(QStringLiteral(", "))));
        m_gate->ask(ActionGate::IfShut::Keep, [this, opened] {
            applicationShouldHandleReopen();
            // Items that arrive before the launch sequence has run wait for it.
            if (launched())
                application(opened);
            else
                QTimer::singleShot(0, this, [this, opened] { application(opened); });
        });
    });
    m_gate->route(instance, &SingleInstance::reopenRequested, ActionGate::IfShut::Keep, [this] { applicationShouldHandleReopen(); });
}

// ---------------------------------------------------------------------------------------------
// Triggers

void QuillmoorAppDelegate::startSaverOrLockRun(const char *settingKey)
{
    if (!defaults().boolForKey(QString::fromLatin1(settingKey)))
        return;
    const QStringList f = QuillmoorSettings::foldersToScan();
    if (!f.isEmpty())
        startRun(f, destinationFolder(), true);
}

void QuillmoorAppDelegate::watchScreen(ScreenLockWatcher *watcher)
{
    // Kept while runs are being stopped, and carried out in order afterwards.
    const auto keep = ActionGate::IfShut::Keep;
    m_gate->route(watcher, &ScreenLockWatcher::screensaverStarted, keep, [this] { screensaverStarted(); });
    m_gate->route(watcher, &ScreenLockWatcher::screenLocked, keep, [this] { screenLocked(); });
    m_gate->route(watcher, &ScreenLockWatcher::screensaverStopped, keep, [this] { screensaverStopped(); });
    m_gate->route(watcher, &ScreenLockWatcher::screenUnlocked, keep, [this] { screenUnlocked(); });
}

void QuillmoorAppDelegate::watchRuns(RunQueue *runs)
{
    connect(runs, &RunQueue::progressFromEmailRendering, this, &QuillmoorAppDelegate::progressFromEmailRendering);
    connect(runs, &RunQueue::progressAmountFromEmailRendering, this, &QuillmoorAppDelegate::progressAmountFromEmailRendering);
    connect(runs, &RunQueue::runEnded, this, &QuillmoorAppDelegate::updateButtonState);
    connect(runs, &RunQueue::rendererMissing, this, &QuillmoorAppDelegate::rendererMissing);
}

void QuillmoorAppDelegate::rendererMissing(const QStringList &places)
{
    if (m_exitStatus != 0)
        return; // told already
    m_exitStatus = kRendererMissingStatus;
    const QString text = tr("Quillmoor cannot archive: its renderer, vantorel, which makes the PDFs, was not found.\n\n"
                            "Quillmoor looked for it at:\n%1\n\n"
                            "Install Quillmoor again, so that vantorel stands beside the quillmoor program. "
                            "Quillmoor ends when you close this message.")
                             .arg(places.join(QLatin1Char('\n')));
    auto *message = new QMessageBox(QMessageBox::Critical, tr("Quillmoor cannot archive"), text, QMessageBox::Close);
    message->setObjectName(QStringLiteral("rendererMissingMessage"));
    message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    message->setAttribute(Qt::WA_DeleteOnClose);
    connect(message, &QMessageBox::finished, qApp, [] { QCoreApplication::exit(kRendererMissingStatus); });
    message->show();
    message->raise();
    message->activateWindow();
}

void QuillmoorAppDelegate::screenLocked() { startSaverOrLockRun("archiveAtScreenlock"); }
void QuillmoorAppDelegate::screensaverStarted() { startSaverOrLockRun("archiveAtScreensaver"); }

void QuillmoorAppDelegate::screenUnlocked()
{
    if (defaults().boolForKey(QStringLiteral("archiveAtScreenlock")))
        startStopButtonPressed();
}

void QuillmoorAppDelegate::screensaverStopped()
{
    if (defaults().boolForKey(QStringLiteral("archiveAtScreensaver")))
        startStopButtonPressed();
}

// ---------------------------------------------------------------------------------------------
// Choosers

std::function<void(const QString &)> QuillmoorAppDelegate::whenConfirmed(std::function<void(const QString &)> confirmed)
{
    // A confirmation is the user's action like any other.
    return [this, confirmed = std::move(confirmed)](const QString &path) {
        m_gate->ask(ActionGate::IfShut::Drop, [confirmed, path] { confirmed(path); });
    };
}

QFileDialog *QuillmoorAppDelegate::trackChooser(QFileDialog *chooser)
{
    m_choosers.removeAll(nullptr);
    m_choosers.append(chooser);
    return chooser;
}

QList<QFileDialog *> QuillmoorAppDelegate::openChoosers() const
{
    QList<QFileDialog *> open;
    for (const QPointer<QFileDialog> &chooser : m_choosers)
        if (chooser && chooser->isVisible())
            open.append(chooser.data());
    return open;
}

void QuillmoorAppDelegate::chooseFolderToGo()
{
    paused();
    FolderChooser::Options options;
    options.prompt = localized("Choose");
    options.sheetOn = m_prefsWindow.get();
    options.accessibleName = tr("Choose the destination folder");
    trackChooser(FolderChooser::open(options, whenConfirmed([this](const QString &p) {
        const QString a = p.isEmpty() ? QString() : PathText::abbreviatingWithTildeInPath(p);
        if (!a.isEmpty()) {
            defaults().setObject(a, QStringLiteral("destination"));
            defaults().setObject(a, QStringLiteral("prevDestination"));
        }
        m_prefsWindow->refresh();
    })));
}

void QuillmoorAppDelegate::chooseFolderToScan()
{
    paused();
    FolderChooser::Options options;
    options.prompt = localized("Choose");
    options.startFolder = PathText::expandingTildeInPath(QStringLiteral("~/Library/Mail"));
    options.accessibleName = tr("Choose a folder to archive");
    trackChooser(FolderChooser::open(options, whenConfirmed([this](const QString &p) {
        const QString a = p.isEmpty() ? QString() : PathText::abbreviatingWithTildeInPath(p);
        if (!a.isEmpty()) {
            QStringList sources = QuillmoorSettings::foldersToScan();
            if (!sources.contains(a)) {
                sources.append(a);
                defaults().setObject(sources, QStringLiteral("foldersToScan"));
            }
        }
        m_prefsWindow->refresh();
    })));
}

void QuillmoorAppDelegate::chooseFolderToExclude()
{
    paused();
    FolderChooser::Options options;
    options.prompt = localized("Exclude");
    options.startFolder = PathText::expandingTildeInPath(QStringLiteral("~/Library/Mail"));
    options.accessibleName = tr("Choose a folder never to archive");
    trackChooser(FolderChooser::open(options, whenConfirmed([this](const QString &p) {
        const QString a = p.isEmpty() ? QString() : PathText::abbreviatingWithTildeInPath(p);
        if (!a.isEmpty())
            QuillmoorSettings::addExcludeFolder(a);
        m_prefsWindow->refresh();
    })));
}

void QuillmoorAppDelegate::chooseFolderForDestination(bool skipDuplicates)
{
    FolderChooser::Options options;
    options.prompt = localized("Choose");
    options.message = localized("Pick a destination for all PDFs - usually 'Documents'");
    options.startFolder = QuillmoorSettings::documentsFolder();
    options.accessibleName = options.message;
    trackChooser(FolderChooser::open(options, whenConfirmed([this, skipDuplicates](const QString &p) {
        // A confirmed chooser always ends in a run; an empty path stores nothing.
        QuillmoorSettings::storeChosenDestination(p);
        startRun(QuillmoorSettings::foldersToScan(), destinationFolder(), skipDuplicates);
        m_prefsWindow->refresh();
        updateButtonState();
    })));
}

QString QuillmoorAppDelegate::destinationFolder()
{
    const QString root = QuillmoorSettings::destinationFolder();
    if (root.isNull())
        chooseFolderForDestination(true);
    return root;
}

// ---------------------------------------------------------------------------------------------
// Preferences actions

void QuillmoorAppDelegate::storeDestinationTyped()
{
    // The field is bound to the setting: what the user typed is stored as it stands ("~" form
    // for paths in the home folder); setDestination then checks it.
    const QString typed = m_prefsWindow->destinationField->text().trimmed();
    const QString stored = typed.isEmpty() ? QString() : PathText::abbreviatingWithTildeInPath(PathText::expandingTildeInPath(typed));
    if (defaults().stringForKey(QStringLiteral("destination")).value_or(QString()) != stored)
        defaults().setObject(stored, QStringLiteral("destination"));
}

void QuillmoorAppDelegate::setDestination()
{
    paused();
    std::optional<QString> r = defaults().stringForKey(QStringLiteral("prevDestination"));
    const std::optional<QString> d = defaults().stringForKey(QStringLiteral("destination"));
    if (d && QuillmoorSettings::isUsableDestination(*d) && QFileInfo(PathText::expandingTildeInPath(*d)).isDir()) {
        r = d;
        defaults().setObject(*r, QStringLiteral("prevDestination"));
    }
    if (r)
        defaults().setObject(*r, QStringLiteral("destination"));
    else
        defaults().removeObjectForKey(QStringLiteral("destination"));
    m_prefsWindow->refresh();
}

void QuillmoorAppDelegate::removeSource()
{
    paused();
    const QStringList selected = m_prefsWindow->selectedSources();
    if (selected.isEmpty())
        return;
    removeStoredEntries(QStringLiteral("foldersToScan"), selected);
    m_prefsWindow->refresh();
}

void QuillmoorAppDelegate::removeExclude()
{
    paused();
    const QStringList selected = m_prefsWindow->selectedExcludes();
    if (selected.isEmpty())
        return;
    removeStoredEntries(QStringLiteral("foldersToExclude"), selected);
    // The next run sees the shorter list.
    QuillmoorSettings::clearCachedExcludeFolders();
    m_prefsWindow->refresh();
}

void QuillmoorAppDelegate::sayStopping()
{
    // The wait for the runs lasts until they have ended, or its bound: the status line says so
    // first.
    if (m_runs->runQueueCount() > 0)
        m_status.showAtOnce(tr("Stopping..."));
}

void QuillmoorAppDelegate::waitForRuns(const std::function<void()> &wait)
{
    m_gate->shutWhile(wait);
    // A check box the user toggled meanwhile changed no setting: the preferences show them again.
    m_prefsWindow->refresh();
}

void QuillmoorAppDelegate::stopRuns()
{
    sayStopping();
    waitForRuns([this] { m_runs->cancelAllWait(); });
}

void QuillmoorAppDelegate::startRun(const QStringList &folders, const QString &destination, bool skipDuplicates)
{
    // A new run first stops the runs of the run queue, and waits for them.
    sayStopping();
    waitForRuns([&] { m_runs->render(folders, destination, skipDuplicates); });
}

void QuillmoorAppDelegate::paused()
{
    if (m_runs->runQueueCount() > 0) {
        stopRuns();
        updateButtonState();
    }
}

void QuillmoorAppDelegate::selectedPause() { paused(); }

// ---------------------------------------------------------------------------------------------
// Main window actions

void QuillmoorAppDelegate::startStopButtonPressed()
{
    if (m_status.showsStop()) {
        stopRuns();
        return;
    }
    archiveSources(true);
}

void QuillmoorAppDelegate::exportButtonPressed()
{
    archiveSources(false);
}

// A folder run (skipDuplicates) or an export run of the sources: without sources the
// preferences come forward, without an existing destination the chooser asks for one first.
void QuillmoorAppDelegate::archiveSources(bool skipDuplicates)
{
    const QStringList f = QuillmoorSettings::foldersToScan();
    if (f.isEmpty()) {
        m_prefsWindow->show();
        m_prefsWindow->raise();
        return;
    }
    if (!QuillmoorSettings::destinationExists()) {
        chooseFolderForDestination(skipDuplicates);
        return;
    }
    startRun(f, destinationFolder(), skipDuplicates);
}

QString QuillmoorAppDelegate::userGuidePath()
{
    const QString exeDir = QCoreApplication::applicationDirPath();
    const QStringList candidates = {
        exeDir + QStringLiteral("/../share/doc/quillmoor/user-guide.html"), // installed
        exeDir + QStringLiteral("/doc/user-guide.html"),                    // build tree
    };
    for (const QString &candidate : candidates)
        if (QFileInfo::exists(candidate))
            return QFileInfo(candidate).canonicalFilePath();
    // Installed by a package: under one of the data folders ($XDG_DATA_DIRS, /usr/share).
    return QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("doc/quillmoor/user-guide.html"));
}

void QuillmoorAppDelegate::helpAction()
{
    const QString guide = userGuidePath();
    if (guide.isEmpty()) {
        platform::systemLog(QStringLiteral("The Quillmoor user guide is not installed"));
        addMessageForUser(tr("The user guide is not installed."));
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(guide));
}

void QuillmoorAppDelegate::newSearchWindow()
{
    SearchWindow *w = makeASearchWindow();
    w->show();
    w->raise();
    w->activateWindow();
}

SearchWindow *QuillmoorAppDelegate::makeASearchWindow()
{
    // The window searches the archive root; with no destination set, asking for it opens the
    // destination chooser and the window starts without one.
    const QString root = destinationFolder();
    m_searchWindows.push_back(std::make_unique<SearchWindow>(root.isNull() ? std::nullopt : std::optional<QString>(root)));
    SearchWindow *w = m_searchWindows.back().get();
    addApplicationKeys(w);
    // It only reads: it goes on working while runs are being stopped.
    m_gate->keepWorking(w);
    return w;
}

// ---------------------------------------------------------------------------------------------
// Opened and dropped files

bool QuillmoorAppDelegate::optionKeyIn(std::optional<Qt::KeyboardModifiers> modifiers) const
{
    return modifiers ? isOptionKeyIn(*modifiers) : isOptionKeyDown();
}

void QuillmoorAppDelegate::scheduleSeveralEmails(const QStringList &files, const QString &destination)
{
    const OpenedFiles request{files, destination};
    std::weak_ptr<ArchiveRuns> runs = m_runs;
    // Handed over after the wait when runs are being stopped by then (an mbox run joins the run
    // queue).
    QTimer::singleShot(kHandOverDelayMs, m_gate, [this, runs, request] {
        m_gate->ask(ActionGate::IfShut::Keep, [runs, request] {
            if (const std::shared_ptr<ArchiveRuns> r = runs.lock())
                r->renderSeveralEmailsNow(request);
        });
    });
}

void QuillmoorAppDelegate::application(const QStringList &files, std::optional<Qt::KeyboardModifiers> modifiers)
{
    if (files.isEmpty())
        return;
    const QString x = PathText::pathExtension(files.constLast());
    // A folder named like an mbox file without one inside is a folder like any other.
    const bool mbox = x == QLatin1String("mbox") && !MainWindowView::isMboxFolderWithoutMbox(files.constLast());
    if (x == QLatin1String("eml") || x == QLatin1String("emlx") || mbox) {
        if (optionKeyIn(modifiers))
            scheduleSeveralEmails(files, PathText::deletingLastPathComponent(files.constLast()));
        else
            handleEMLFilesUI(files);
        return;
    }
    QStringList sources = QuillmoorSettings::foldersToScan();
    const QString first = files.constFirst();
    const QString a = PathText::abbreviatingWithTildeInPath(first);
    if (!sources.contains(a) && QFileInfo(first).isDir()) {
        sources.append(a);
        defaults().setObject(sources, QStringLiteral("foldersToScan"));
        m_prefsWindow->refresh();
    }
    startRun(files, destinationFolder(), true);
    updateButtonState();
}

void QuillmoorAppDelegate::handleEMLFilesUI(const QStringList &files)
{
    QString start;
    const std::optional<QString> stored = defaults().stringForKey(QStringLiteral("DraggedFilesDestination"));
    if (stored && !stored->isEmpty()) {
        const QUrl url(*stored);
        start = url.isLocalFile() ? url.toLocalFile() : QString();
    }
    if (start.isEmpty())
        start = QuillmoorSettings::desktopFolder();

    FolderChooser::Options options;
    options.prompt = localized("Choose");
    options.startFolder = start;
    options.sheetOn = m_window.get();
    options.accessibleName = tr("Choose where the PDFs of the opened messages go");
    trackChooser(FolderChooser::open(options, whenConfirmed([this, files](const QString &p) {
        if (p.isEmpty())
            return;
        defaults().setObject(QUrl::fromLocalFile(p).toString(), QStringLiteral("DraggedFilesDestination"));
        scheduleSeveralEmails(files, p);
    })));
}

// ---------------------------------------------------------------------------------------------
// Status and progress

void QuillmoorAppDelegate::addMessageForUser(const QString &text)
{
    m_status.queue(text);
}

void QuillmoorAppDelegate::progressFromEmailRendering(const QString &text)
{
    addMessageForUser(text);
}

void QuillmoorAppDelegate::updateMessageForUser()
{
    // While runs are being stopped the line keeps saying so; the texts stay queued.
    if (m_gate->isShut())
        return;
    m_status.tick();
}

void QuillmoorAppDelegate::progressAmountFromEmailRendering(const RunProgress &amounts)
{
    m_status.showProgress(amounts);
}

void QuillmoorAppDelegate::updateButtonState()
{
    m_status.showRunQueueBusy(m_runs->runQueueCount() > 0);
}

void QuillmoorAppDelegate::updateButtonStateTimer() { updateButtonState(); }
