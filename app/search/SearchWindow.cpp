/*
 * Builds and drives the search window. The three query fields and the search folder form a
 * SearchRequest, and every change to them re-arms a single-shot timer whose timeout runs
 * restartSearch. restartSearch stops the running query, pushes the request onto the history and
 * empties the results. It then either lists the search folder (all fields empty), shows nothing (a
 * kernel file system folder) or starts an index query. The query's progress, finished and updated
 * signals each reload the results through updateDatasource, which reuses already shown items by
 * path. updateUI derives the count line, scope note, folder menu and path bar from the results,
 * m_nowSearching and m_pathConstraint, so it runs after each of these changes.
 */
#include "SearchWindow.h"

#include "AccessibleRoles.h"
#include "FileManager.h"
#include "ImageBrowserView.h"
#include "PathBar.h"
#include "PathText.h"
#include "PlatformTerms.h"
#include "QuickLookPanel.h"
#include "ResultsModel.h"
#include "SearchFolders.h"
#include "SearchQueryText.h"
#include "ScreenFit.h"
#include "SearchScope.h"
#include "SystemLog.h"
#include "UserDefaults.h"
#include "WindowKeys.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace quillmoor {
namespace {

// The slider runs in integer steps 0..1000 that map linearly onto zoom 0.0..1.0; for example, step
// 250 is zoom 0.25.
constexpr int kSliderSteps = 1000;

QString localized(const char *key)
{
    // Looks the key up under the translation context "SearchWindow", for menu entries and message
    // titles shared between several places.
    return QCoreApplication::translate("SearchWindow", key);
}

// A message of the window, whose text can be selected, open until the user closes it.
void showInformation(QWidget *window, const QString &objectName, const QString &title, const QString &text)
{
    auto *message = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, window);
    message->setObjectName(objectName);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // open() shows the box without blocking the caller, and WA_DeleteOnClose frees it once the
    // user closes it, so no caller keeps a pointer to it.
    message->setAttribute(Qt::WA_DeleteOnClose);
    message->open();
}

} // namespace

SearchWindow::SearchWindow(const std::optional<QString> &archiveRoot, const Services &services, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_fileManager(services.fileManager)
    , m_settings(services.settings ? services.settings : &platform::UserDefaults::forDomain(QLatin1String(kSettingsDomain)))
    , m_queryRun(services.index)
{
    PlatformTerms::install();
    // A file manager created here is a child of the window and is deleted with it; one passed in
    // through services stays the caller's.
    if (!m_fileManager)
        m_fileManager = new platform::FileManager(this);
    // Every notRevealed answer arrives here, including answers to other windows' requests;
    // tellWhereItIs filters them through m_revealing.
    connect(m_fileManager, &platform::FileManager::notRevealed, this, &SearchWindow::tellWhereItIs);
    // Single-shot with a fixed interval: each restartSearchSoon restarts the countdown, so a burst
    // of keystrokes yields a single search kRestartDelayMs after the last one.
    m_restartTimer.setSingleShot(true);
    m_restartTimer.setInterval(kRestartDelayMs);
    connect(&m_restartTimer, &QTimer::timeout, this, &SearchWindow::restartSearch);
    connect(&m_queryRun, &SearchQueryRun::progress, this, &SearchWindow::progressQuery);
    connect(&m_queryRun, &SearchQueryRun::finished, this, &SearchWindow::finishedQuery);
    connect(&m_queryRun, &SearchQueryRun::updated, this, &SearchWindow::updatedQuery);
    // The controls must exist before setUp, which sets the zoom on the browser and the slider and
    // refreshes the count line.
    buildLayout();
    setUp(archiveRoot);
}

SearchWindow::~SearchWindow()
{
    // Ends a pending restart and the running query before the members and child widgets go away,
    // so none of their signals reach a window being torn down.
    m_restartTimer.stop();
    m_queryRun.stop();
    m_resultsAreNone = true;
    m_currentResults.clear();
}

// ---- Layout ----

void SearchWindow::buildLayout()
{
    AccessibleRoles::registerWindow(staticMetaObject.className(), QAccessible::Window);
    setWindowTitle(tr("Search"));
    setAccessibleName(tr("Search"));
    resize(960, 700);
    // Never larger than the screen, whatever the scale and however deep the path shown.
    ScreenFit::keepOnScreen(this);

    auto makeField = [this](const QString &placeholder) {
        auto *field = new QLineEdit(this);
        field->setPlaceholderText(placeholder);
        field->setAccessibleName(placeholder);
        field->setClearButtonEnabled(true);
        // Gives each field's built-in clear button, created by setClearButtonEnabled just above, a
        // name for screen readers, e.g. "Clear Subject".
        for (QToolButton *clear : field->findChildren<QToolButton *>())
            clear->setAccessibleName(tr("Clear %1").arg(placeholder));
        return field;
    };
    m_subjectSearch = makeField(tr("Subject"));
    m_emailAddressSearch = makeField(tr("E-mail address"));
    m_everywhereSearch = makeField(tr("Everywhere"));
    // Any change of a field's text restarts the search: typing, pasting, and text set by
    // assistive technology or speech input through the accessibility interface alike.
    connect(m_subjectSearch, &QLineEdit::textChanged, this, &SearchWindow::theSubjectSearchChanged);
    connect(m_emailAddressSearch, &QLineEdit::textChanged, this, &SearchWindow::emailSearchChanged);
    connect(m_everywhereSearch, &QLineEdit::textChanged, this, &SearchWindow::everywhereSearchChanged);

    m_backButton = new QToolButton(this);
    m_backButton->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
    m_backButton->setText(tr("Back"));
    m_backButton->setAccessibleName(tr("Back"));
    m_backButton->setToolTip(tr("Back"));
    m_backButton->setEnabled(false);
    connect(m_backButton, &QToolButton::clicked, this, &SearchWindow::popHistory);
    // The back button follows the history: it is enabled exactly while the last canGoBackChanged
    // reported true.
    connect(&m_searchStack, &SearchHistory::canGoBackChanged, m_backButton, &QWidget::setEnabled);

    m_whereToSearch = new QComboBox(this);
    // The folder menu wraps the combo box; the member starts as FolderMenu{nullptr} and is
    // replaced here once the combo box exists.
    m_folderMenu = FolderMenu(m_whereToSearch);
    m_whereToSearch->setAccessibleName(tr("Search in folder"));
    // As wide as its folders up to a bound; a narrower window elides them.
    m_whereToSearch->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // At least twelve average characters wide and at most 420 pixels, however long the folder
    // names are.
    m_whereToSearch->setMinimumWidth(m_whereToSearch->fontMetrics().averageCharWidth() * 12);
    m_whereToSearch->setMaximumWidth(420);
    connect(m_whereToSearch, &QComboBox::activated, this, &SearchWindow::whereToSearchClicked);

    m_whereWeAreSearching = new PathBar(this);
    connect(m_whereWeAreSearching, &PathBar::clicked, this, &SearchWindow::pathControlClicked);

    m_zoomSlider = new QSlider(Qt::Horizontal, this);
    m_zoomSlider->setRange(0, kSliderSteps);
    m_zoomSlider->setAccessibleName(tr("Thumbnail size"));
    m_zoomSlider->setMaximumWidth(160);
    // The slider's integer value is turned into a zoom fraction before zoomSliderDidChange checks
    // it and stores it.
    connect(m_zoomSlider, &QSlider::valueChanged, this, [this](int value) { zoomSliderDidChange(sliderToZoom(value)); });

    m_fileCount = new QLabel(this);

    m_imageBrowser = new ImageBrowserView(this);
    m_imageBrowser->setAccessibleName(tr("Results"));
    connect(m_imageBrowser, &ImageBrowserView::selectionDidChange, this, &SearchWindow::imageBrowserSelectionDidChange);
    connect(m_imageBrowser, &ImageBrowserView::cellWasDoubleClicked, this, &SearchWindow::cellWasDoubleClicked);
    connect(m_imageBrowser, &ImageBrowserView::cellWasRightClicked, this, &SearchWindow::cellWasRightClicked);
    connect(m_imageBrowser, &ImageBrowserView::quickLookToggled, this, &SearchWindow::toggleQuickLook);

    // The panel shares the browser's thumbnails rather than loading its own.
    m_quickLook = new QuickLookPanel(m_imageBrowser->thumbnails(), this);

    auto *fields = new QHBoxLayout;
    fields->addWidget(m_backButton);
    fields->addWidget(m_subjectSearch, 1);
    fields->addWidget(m_emailAddressSearch, 1);
    fields->addWidget(m_everywhereSearch, 1);
    auto *where = new QHBoxLayout;
    where->addWidget(m_whereToSearch);
    where->addWidget(m_whereWeAreSearching, 1);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_fileCount, 1);
    bottom->addWidget(m_zoomSlider);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(where);
    layout->addWidget(m_imageBrowser, 1);
    layout->addLayout(bottom);
    // Ctrl+W closes the window; Escape empties the field being typed in, else closes it too;
    // Ctrl+O opens the selected results.
    WindowKeys::install(this, [this] {
        // Decides what Escape does. It returns true, after clearing the field, only when focus is
        // in one of the three search fields and that field holds text. Otherwise it returns false,
        // and WindowKeys closes the window.
        auto *field = qobject_cast<QLineEdit *>(focusWidget());
        if (!field || !(field == m_subjectSearch || field == m_emailAddressSearch || field == m_everywhereSearch)
            || field->text().isEmpty())
            return false;
        field->clear();
        return true;
    });
    auto *open = new QAction(tr("Open Selection"), this);
    open->setObjectName(QStringLiteral("openSelectionAction"));
    // QKeySequence::Open is the platform's open shortcut; because the action is added to the
    // window, it fires wherever focus is inside it.
    open->setShortcuts(QKeySequence::Open);
    connect(open, &QAction::triggered, this, &SearchWindow::openSelection);
    addAction(open);

    // Only these six controls are chained for Tab, in this order; the back button and the path bar
    // keep their default places.
    const QList<QWidget *> order{m_subjectSearch, m_emailAddressSearch, m_everywhereSearch, m_whereToSearch, m_imageBrowser, m_zoomSlider};
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order.at(i - 1), order.at(i));
}

double SearchWindow::sliderToZoom(int value)
{
    return double(value) / kSliderSteps;
}

int SearchWindow::zoomToSlider(double zoom)
{
    // Rounds to the nearest step, so a stored zoom of 0.3337 shows as step 334; slider and zoom
    // agree to within half a step (0.0005).
    return int(std::lround(zoom * kSliderSteps));
}

// ---- Set-up ----

void SearchWindow::setUp(const std::optional<QString> &archiveRoot)
{
    // Starts with an empty history; the first restartSearch pushes the opening search as its first
    // entry.
    m_searchStack.clear();

    m_archiveRoot = archiveRoot;
    // Without an archive root the constraint stays empty, which SearchScope maps to Anywhere. With
    // one, its Mail sub-folder is used when it exists as a folder.
    m_pathConstraint = archiveRoot;
    if (archiveRoot) {
        const QString mail = QDir(*archiveRoot).filePath(QStringLiteral("Mail"));
        if (QFileInfo(mail).isDir())
            m_pathConstraint = mail;
    }

    const QVariant stored = m_settings->objectForKey(QLatin1String(kZoomStateKey));
    bool isNumber = false;
    // A stored zoom is used only when it converts to a number within 0..1; a missing key, a text
    // or 1.5 leaves the browser's own zoom.
    const double zoom = stored.isValid() ? stored.toDouble(&isNumber) : 0.0;
    if (isNumber && zoom >= 0.0 && zoom <= 1.0)
        m_imageBrowser->setZoomValue(zoom);
    {
        // Blocked so that setting the slider to the stored zoom does not call zoomSliderDidChange
        // and write the setting back.
        const QSignalBlocker block(m_zoomSlider);
        m_zoomSlider->setValue(zoomToSlider(m_imageBrowser->zoomValue()));
    }

    m_imageBrowser->setCanControlQuickLookPanel(true);

    // The first search also goes through the timer, so the query starts kRestartDelayMs after the
    // window is built.
    restartSearchSoon();
    updateUI();
}

// ---- Restart ----

void SearchWindow::restartSearchSoon()
{
    m_restartTimer.start();
}

void SearchWindow::closeEvent(QCloseEvent *event)
{
    m_restartTimer.stop();
    m_queryRun.stop();
    m_nowSearching = false;
    QWidget::closeEvent(event);
}

void SearchWindow::restartSearch()
{
    // Stopped in case restartSearch is called directly while a restart is pending, so the timer
    // does not run it a second time.
    m_restartTimer.stop();
    // Counts every restart, including folder listings and searches that end without a query.
    ++m_restartCount;
    m_queryRun.stop();
    // Each restart pushes the current request, so the newest history entry is the search on
    // screen; popHistory relies on this to go back to the entry before it.
    addHistory();

    m_currentResults.clear();
    m_resultsAreNone = true;
    // Passing nullopt merges nothing, so the model and browser show no results until the new
    // search reports.
    updateDatasource(std::nullopt);

    const QString text = currentQueryString();
    const SearchScope::Kind scope = SearchScope::of(m_pathConstraint.value_or(QString()));
    // Only a non-empty query in a kernel file system folder ends here; with empty fields such a
    // folder is still listed below.
    if (!text.isEmpty() && scope == SearchScope::Kind::NotIndexed) {
        // Nothing of a kernel file system is indexed: no query, no results.
        m_nowSearching = false;
        updateUI();
        emit searchRestarted();
        return;
    }
    if (text.isEmpty()) {
        // A listing is complete at once: the count line says so even when the search before it
        // was still gathering.
        m_nowSearching = false;
        // The query was stopped above, so this lists the search folder's own entries, or nothing
        // when there is no search folder.
        reloadTheBrowserData();
        emit searchRestarted();
        return;
    }

    // Set before the query starts, so the count line reads "working" at once.
    m_nowSearching = true;
    updateUI();

    // Anywhere is what the index holds, the archive always among it; no new root.
    if (scope == SearchScope::Kind::Anywhere && m_archiveRoot)
        m_queryRun.keepIndexed(*m_archiveRoot);
    // Anywhere passes no directories, so the query covers the whole index; any other scope passes
    // the request's directories.
    const QStringList directories = scope == SearchScope::Kind::Anywhere ? QStringList() : currentSearchDirectories();
    // The query is capped at kMaxResults, which is the count from which the count line reads ">
    // 10000 (incomplete)".
    switch (m_queryRun.start(text, directories, kMaxResults)) {
    case SearchQueryRun::Started::Yes:
        break;
    case SearchQueryRun::Started::NotAQuery:
        // A text the query language cannot parse: no results, and nothing is working.
        m_nowSearching = false;
        updateUI();
        break;
    case SearchQueryRun::Started::NotExecuted:
        platform::systemLog(QStringLiteral("MDQuery failed to start in Quillmoor."));
        m_nowSearching = false;
        updateUI();
        break;
    }
    // Emitted on every path through the restart, whether the query started or not.
    emit searchRestarted();
}

void SearchWindow::progressQuery()
{
    // Each progress report counts as still working, even after a report that finished.
    m_nowSearching = true;
    reloadTheBrowserData();
}

void SearchWindow::finishedQuery()
{
    m_nowSearching = false;
    reloadTheBrowserData();
}

void SearchWindow::updatedQuery()
{
    reloadTheBrowserData();
}

void SearchWindow::reloadTheBrowserData()
{
    QList<SearchItemPtr> items;
    // Updates are held while the results are copied and the browser reloads, so the query's list
    // does not change in between; the hold is paired with the resume at the end.
    m_queryRun.holdUpdates();
    // A running query gives at most kMaxResults results. Otherwise the search folder's own entries
    // are listed, and with no search folder the list stays empty.
    if (m_queryRun.isRunning())
        items = m_queryRun.results(kMaxResults);
    else if (m_pathConstraint)
        items = SearchQueryRun::folderItems(*m_pathConstraint);
    updateDatasource(items);
    m_imageBrowser->reloadData();
    m_queryRun.resumeUpdates();
}

void SearchWindow::updateDatasource(const std::optional<QList<SearchItemPtr>> &items)
{
    // Indexes the items on screen by path; items without a path are left out and so are never
    // reused.
    QHash<QString, SearchItemPtr> byPath;
    byPath.reserve(m_currentResults.size());
    for (const SearchItemPtr &item : std::as_const(m_currentResults))
        if (const auto path = item->itemPath())
            byPath.insert(*path, item);

    QList<SearchItemPtr> merged;
    if (items) {
        merged.reserve(items->size());
        for (const SearchItemPtr &item : *items) {
            const auto path = item->itemPath();
            // The order follows the new list, but an item whose path is already shown keeps its
            // shown object. For example, with new paths A and B, where A is on screen, the list
            // becomes the old A and the new B.
            const auto kept = path ? byPath.constFind(*path) : byPath.constEnd();
            merged.append(kept != byPath.constEnd() ? *kept : item);
        }
    }
    // Results absent from the new list are dropped; a nullopt list leaves the results empty.
    m_currentResults = merged;
    m_resultsAreNone = false;
    updateUI();
    m_imageBrowser->resultsModel()->setResults(m_currentResults);
    emit resultsChanged();
}

SearchItemPtr SearchWindow::itemAtIndex(qsizetype index) const
{
    // Out-of-range indexes, negative ones included, give nullptr rather than failing.
    if (index < 0 || index >= m_currentResults.size())
        return nullptr;
    return m_currentResults.at(index);
}

// ---- Count line, zoom ----

void SearchWindow::updateUI()
{
    const qsizetype count = m_currentResults.size();
    QString line;
    // Below kMaxResults the count is shown with its state, e.g. "42 files (working)". From 10000
    // on, the line reads "> 10000 (incomplete)" whatever the state.
    if (count < kMaxResults)
        line = (m_nowSearching ? tr("%1 files (working)") : tr("%1 files (done)")).arg(count);
    else
        line = tr("> 10000 (incomplete)");
    // Only a change is told: a screen reader reads out every new name.
    if (m_fileCount->text() != line) {
        m_fileCount->setText(line);
        m_fileCount->setAccessibleName(line);
    }
    const QString scope = scopeNote();
    // The tooltip is also compared first, so a screen reader hears a new description only when the
    // scope note changes.
    if (m_fileCount->toolTip() != scope) {
        m_fileCount->setToolTip(scope);
        m_fileCount->setAccessibleDescription(scope);
    }

    // Every caller of updateUI thereby also refreshes the folder menu and path bar for the current
    // m_pathConstraint.
    setupSubFolderMenu(SearchFolders::subFolders(m_pathConstraint.value_or(QString())));
    updatePathControl();
}

void SearchWindow::zoomSliderDidChange(double value)
{
    // Rejects NaN and values outside 0..1, the same range setUp accepts when it reads the setting
    // back.
    if (value > 1.0 || value < 0.0 || std::isnan(value))
        return;
    m_imageBrowser->setZoomValue(value);
    // Stored as a double rounded through float; for example, 0.3 is written as about 0.30000001,
    // which still lies within the accepted range.
    m_settings->setObject(QVariant(double(float(value))), QLatin1String(kZoomStateKey));
    // Repaints the thumbnails at the new size at once.
    m_imageBrowser->viewport()->update();
}

QString SearchWindow::scopeNote() const
{
    // A Folder scope has no note, so the count line's tooltip and description are cleared.
    switch (SearchScope::of(m_pathConstraint.value_or(QString()))) {
    case SearchScope::Kind::Anywhere:
        return FolderMenu::anywhereNote();
    case SearchScope::Kind::NotIndexed:
        return tr("The system's own folders (/proc, /sys, /dev) hold no documents and are not searched.");
    case SearchScope::Kind::Folder:
        break;
    }
    return QString();
}

// ---- Query text ----

SearchRequest SearchWindow::currentRequest() const
{
    return SearchRequest{m_subjectSearch->text(), m_emailAddressSearch->text(), m_everywhereSearch->text(),
                         m_pathConstraint.value_or(QString())};
}

QString SearchWindow::currentQueryString() const
{
    // SearchQueryText builds the index query from all three fields and the search folder together;
    // currentSearchDirectories takes the directories from the same request.
    return SearchQueryText(currentRequest()).currentQueryString();
}

QStringList SearchWindow::currentSearchDirectories() const
{
    return SearchQueryText(currentRequest()).currentSearchDirectories();
}

// ---- History ----

void SearchWindow::addHistory()
{
    m_searchStack.push(currentRequest());
}

void SearchWindow::popHistory()
{
    // The last entry is the search on screen (pushed by its restart), so the entry before it is
    // restored; with fewer than two entries there is nothing to go back to.
    const QList<SearchRequest> &entries = m_searchStack.entries();
    if (entries.size() < 2)
        return;
    const SearchRequest entry = entries.at(entries.size() - 2);
    // Setting each text fires textChanged and schedules a restart; the timer merges these into the
    // single restart requested below.
    m_subjectSearch->setText(entry.subjectSearch);
    m_emailAddressSearch->setText(entry.emailAddressSearch);
    m_everywhereSearch->setText(entry.everywhereSearch);
    // An empty stored path becomes no constraint, which means Anywhere again.
    m_pathConstraint = entry.pathConstraint.isEmpty() ? std::nullopt : std::optional<QString>(entry.pathConstraint);
    updateUI();
    restartSearchSoon();
    // Drops the entry of the search being left; the coming restart pushes the restored request.
    m_searchStack.removeLast();
}

// ---- Folder menu, path bar ----

void SearchWindow::setupSubFolderMenu(const QStringList &subFolders)
{
    m_folderMenu.rebuild(m_pathConstraint, subFolders);
}

QStringList SearchWindow::selectedPaths() const
{
    QStringList paths;
    // Rows without an item, and items without a path, are skipped, so the list can be shorter than
    // the selection.
    for (int row : m_imageBrowser->selectionIndexes()) {
        const SearchItemPtr item = itemAtIndex(row);
        if (!item)
            continue;
        if (const auto path = item->itemPath())
            paths.append(*path);
    }
    return paths;
}

std::optional<QString> SearchWindow::pathToShow() const
{
    // With 1 to 1000 selected cells, the path bar shows the folder of a single selected file or
    // the longest common path of several. With none selected, or more than 1000, it shows the
    // search folder.
    const qsizetype selected = m_imageBrowser->selectionModel()->selectedIndexes().size();
    if (selected >= 1 && selected <= 1000) {
        const QStringList paths = selectedPaths();
        if (paths.size() == 1)
            return PathText::deletingLastPathComponent(paths.first());
        if (paths.size() >= 2)
            return SearchFolders::longestCommonPath(paths);
    }
    return m_pathConstraint;
}

void SearchWindow::updatePathControl()
{
    const auto path = pathToShow();
    // An empty or missing path leaves the bar on the folder it showed before.
    if (path && !path->isEmpty())
        m_whereWeAreSearching->setURL(QUrl::fromLocalFile(*path));
}

void SearchWindow::whereToSearchClicked(int menuIndex)
{
    const std::optional<QString> folder = m_folderMenu.folderAt(menuIndex);
    // An entry without a folder, or the folder already searched, changes nothing: no restart and
    // no history entry.
    if (!folder || folder == m_pathConstraint)
        return;
    // Clearing the selection makes the path bar fall back to the new search folder.
    m_imageBrowser->clearSelection();
    m_pathConstraint = folder;
    updateUI();
    restartSearchSoon();
}

void SearchWindow::pathControlClicked()
{
    const QString path = m_whereWeAreSearching->clickedPath();
    if (path.isEmpty())
        return;
    // The clicked path becomes the search folder; the count line, folder menu and path bar follow
    // when the restart runs updateUI.
    m_pathConstraint = path;
    restartSearchSoon();
}

// ---- Actions on results ----

void SearchWindow::imageBrowserSelectionDidChange()
{
    updatePathControl();
    // While the preview is open it follows the first selected path, and an empty selection shows
    // no file.
    if (m_quickLook->isVisible()) {
        const QStringList paths = selectedPaths();
        m_quickLook->showFile(paths.isEmpty() ? QString() : paths.first());
    }
}

void SearchWindow::cellWasRightClicked(int index, const QPoint &globalPosition)
{
    // A null item, one without a path, or one whose file no longer exists yields an empty menu,
    // which is deleted instead of shown.
    QMenu *menu = menuForItem(itemAtIndex(index));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (menu->isEmpty()) {
        delete menu;
        return;
    }
    // popup does not block; WA_DeleteOnClose, set above, frees the menu once it closes.
    menu->popup(globalPosition);
}

QMenu *SearchWindow::menuForItem(const SearchItemPtr &item)
{
    auto *menu = new QMenu(this);
    menu->setAccessibleName(tr("Result actions"));
    if (!item)
        return menu;
    // The tilde is expanded before the existence check, so "~/…" paths are found.
    const QString path = PathText::expandingTildeInPath(item->itemPath().value_or(QString()));
    if (path.isEmpty() || !QFileInfo(path).exists())
        return menu;
    QAction *open = menu->addAction(localized("Open"));
    // The lambdas capture the item by value, so the actions still reach it after the results are
    // replaced.
    connect(open, &QAction::triggered, this, [this, item]() { openExternallyAction(item); });
    QAction *reveal = menu->addAction(localized("Reveal in Finder"));
    connect(reveal, &QAction::triggered, this, [this, item]() { revealInFinderAction(item); });
    // "Show Attachments" appears only when the result's attachment folder exists on disk.
    const QString attachments = SearchItem::attachmentFolderOf(path);
    if (QFileInfo(attachments).exists()) {
        QAction *show = menu->addAction(localized("Show Attachments"));
        show->setData(attachments);
        connect(show, &QAction::triggered, this, [this, attachments]() { showAttachments(attachments); });
    }
    return menu;
}

void SearchWindow::openExternallyAction(const SearchItemPtr &item)
{
    if (const auto path = item ? item->itemPath() : std::nullopt)
        openResult(*path);
}

void SearchWindow::openResult(const QString &path)
{
    // A folder is never handed to another program: it becomes the search folder, and the restart
    // lists or searches it.
    if (QFileInfo(path).isDir()) {
        m_pathConstraint = path;
        // Attachment folders are reached by path text alone; emptying the fields makes the restart
        // list the folder's entries.
        if (path.contains(QLatin1String("(attachments)"))) {
            m_subjectSearch->setText(QString());
            m_emailAddressSearch->setText(QString());
            m_everywhereSearch->setText(QString());
        }
        restartSearchSoon();
        return;
    }
    QString why;
    // openFile reports a failure together with its reason in why, which becomes a one-entry
    // message.
    if (!platform::FileManager::openFile(path, &why))
        tellWhyNotOpened({{path, why}});
}

void SearchWindow::revealInFinderAction(const SearchItemPtr &item)
{
    if (const auto path = item ? item->itemPath() : std::nullopt) {
        // Recorded before asking, so tellWhereItIs recognises the answer as this window's.
        m_revealing.insert(*path);
        m_fileManager->revealFile(*path);
    }
}

void SearchWindow::tellWhereItIs(const QString &path, const QString &folder)
{
    // remove is true only for a path this window recorded, and removing it means a second answer
    // for the same file gives no second message.
    if (!m_revealing.remove(path))
        return; // asked by another window
    showInformation(this, QStringLiteral("notRevealedMessage"), localized("Reveal in Finder"),
                    tr("No file manager could show \"%1\". It is in the folder:\n\n%2").arg(QFileInfo(path).fileName(), folder));
}

void SearchWindow::tellWhyNotOpened(const QList<std::pair<QString, QString>> &notOpened)
{
    if (notOpened.isEmpty())
        return;
    const auto &[path, why] = notOpened.first();
    const QString name = QFileInfo(path).fileName();
    // One failure names the file and its reason. Several give their count with the first file's
    // reason only, e.g. "3 of the files could not be opened. "a.pdf": …".
    const QString text = notOpened.size() == 1
        ? tr("\"%1\" could not be opened: %2.").arg(name, why)
        : tr("%1 of the files could not be opened. \"%2\": %3.").arg(QString::number(notOpened.size()), name, why);
    showInformation(this, QStringLiteral("notOpenedMessage"), localized("Open"), text);
}

void SearchWindow::showAttachments(const QString &attachmentFolder)
{
    // The count line and menus follow when the restart runs updateUI.
    m_pathConstraint = attachmentFolder;
    m_subjectSearch->setText(QString());
    m_emailAddressSearch->setText(QString());
    m_everywhereSearch->setText(QString());
    restartSearchSoon();
}

void SearchWindow::cellWasDoubleClicked(int index)
{
    const SearchItemPtr item = itemAtIndex(index);
    if (!item)
        return;
    const auto path = item->itemPath();
    // A folder result becomes the search folder, whatever else is selected.
    if (path && QFileInfo(*path).isDir()) {
        openResult(*path);
        return;
    }
    const QList<int> selection = m_imageBrowser->selectionIndexes();
    // A double click inside a selection of at most 99 cells opens every selected path and reports
    // all failures in one message. A click outside the selection, or in a larger one, opens only
    // the clicked result.
    if (selection.contains(index) && selection.size() <= 99) {
        QList<std::pair<QString, QString>> notOpened;
        for (const QString &selected : selectedPaths()) {
            QString why;
            if (!platform::FileManager::openFile(selected, &why))
                notOpened.append({selected, why});
        }
        tellWhyNotOpened(notOpened);
        return;
    }
    if (path)
        openResult(*path);
}

void SearchWindow::openSelection()
{
    const QList<int> selection = m_imageBrowser->selectionIndexes();
    if (selection.isEmpty())
        return;
    const int current = m_imageBrowser->currentIndex().row();
    // Prefers the current cell when it is selected, so Ctrl+O acts as a double click on the result
    // the keyboard is on.
    cellWasDoubleClicked(selection.contains(current) ? current : selection.first());
}

void SearchWindow::toggleQuickLook()
{
    // A second toggle hides the panel; showing it loads the first selected file before raising it.
    if (m_quickLook->isVisible()) {
        m_quickLook->hide();
        return;
    }
    const QStringList paths = selectedPaths();
    m_quickLook->showFile(paths.isEmpty() ? QString() : paths.first());
    m_quickLook->show();
    m_quickLook->raise();
}

} // namespace quillmoor
