#pragma once
// A search window: finds archived PDFs by subject, e-mail address or any text, in one folder
// (the search folder) and below it, and shows them newest first as thumbnails with titles and
// subtitles. While all three search fields are empty it shows the search folder's entries.
//
// The window keeps a live query of the search index (SearchQueryRun), the list of results on
// screen, a history of its searches (SearchHistory, each a SearchRequest), and shows the search
// folder in a folder menu (FolderMenu) and a path bar (PathBar). Its other parts:
// ImageBrowserView (the thumbnails), SearchFolders (paths), QuickLookPanel and
// platform::FileManager (open, show in folder).
//
// Everything runs on the main thread.

#include "FolderMenu.h"
#include "SearchHistory.h"
#include "SearchItem.h"
#include "SearchQueryRun.h"

#include <QList>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QSlider;
class QToolButton;

namespace platform {
class FileManager;
class MetadataQuery;
class SearchIndex;
class UserDefaults;
}

namespace quillmoor {

class ImageBrowserView;
class PathBar;
class QuickLookPanel;

// What a window works with; each left null takes the application's own: the settings of
// its domain, the process-wide search index, a file manager on the session bus.
struct SearchWindowServices
{
    platform::UserDefaults *settings = nullptr;
    platform::SearchIndex *index = nullptr;
    platform::FileManager *fileManager = nullptr;
};

class SearchWindow : public QWidget
{
    Q_OBJECT
public:
    // The most results a query gives, and the count from which the count line reads
    // "> 10000 (incomplete)".
    static constexpr int kMaxResults = 10000;
    // The delay between the last change of the search and its restart.
    static constexpr int kRestartDelayMs = 500;
    static constexpr const char *kZoomStateKey = "zoomState";
    static constexpr const char *kSettingsDomain = "com.brindlewick.quillmoorpro";

    using Services = SearchWindowServices;

    // A window searching the archive root (its "Mail" sub-folder when there is one); none while
    // no archive root is chosen.
    explicit SearchWindow(const std::optional<QString> &archiveRoot, const Services &services = {}, QWidget *parent = nullptr);
    ~SearchWindow() override;

    // ---- Query and results ----
    void restartSearchSoon();
    void restartSearch();
    void theSubjectSearchChanged() { restartSearchSoon(); }
    void emailSearchChanged() { restartSearchSoon(); }
    void everywhereSearchChanged() { restartSearchSoon(); }
    void progressQuery();
    void finishedQuery();
    void updatedQuery();
    void reloadTheBrowserData();
    // Merges a new result list into currentResults, keeping the items of paths already shown.
    void updateDatasource(const std::optional<QList<SearchItemPtr>> &items);
    void updateUI();
    void zoomSliderDidChange(double value);
    int numberOfItemsInImageBrowser() const { return int(m_currentResults.size()); }
    SearchItemPtr itemAtIndex(qsizetype index) const;

    // ---- The query text of the three fields ----
    // The search on screen: the three fields' texts and the search folder.
    SearchRequest currentRequest() const;
    QString currentQueryString() const;
    QStringList currentSearchDirectories() const;

    // ---- History ----
    void addHistory();
    bool canGoBack() const { return m_searchStack.canGoBack(); }
    SearchHistory &searchStack() { return m_searchStack; }
    void popHistory();

    // ---- Folder menu and path bar ----
    void setupSubFolderMenu(const QStringList &subFolders);
    QStringList selectedPaths() const;
    std::optional<QString> pathToShow() const;
    void updatePathControl();
    void whereToSearchClicked(int menuIndex);
    void pathControlClicked();

    // ---- Actions on results ----
    void imageBrowserSelectionDidChange();
    void cellWasRightClicked(int index, const QPoint &globalPosition);
    // The context menu of a result (the caller owns it).
    QMenu *menuForItem(const SearchItemPtr &item);
    // "Open" of the context menu: what the double click and Ctrl+O do with the result alone.
    void openExternallyAction(const SearchItemPtr &item);
    // Opens one result: a folder becomes the search folder (an attachment folder empties the
    // fields), whether or not the desktop has a program for folders; a file opens with its
    // default application, and a message says why when none could open it.
    void openResult(const QString &path);
    void revealInFinderAction(const SearchItemPtr &item);
    // No program could show a file this window asked for: a message names its folder.
    void tellWhereItIs(const QString &path, const QString &folder);
    // Files that no program could open (each path with the reason): a message says why.
    void tellWhyNotOpened(const QList<std::pair<QString, QString>> &notOpened);
    void showAttachments(const QString &attachmentFolder);
    void cellWasDoubleClicked(int index);
    // Ctrl+O: what a double click on the current selected result does.
    void openSelection();
    void toggleQuickLook();

    // ---- State ----
    const QList<SearchItemPtr> &currentResults() const { return m_currentResults; }
    bool resultsAreNone() const { return m_resultsAreNone; }
    const std::optional<QString> &pathConstraint() const { return m_pathConstraint; }
    void setPathConstraint(const std::optional<QString> &path) { m_pathConstraint = path; }
    bool nowSearching() const { return m_nowSearching; }
    bool hasQuery() const { return m_queryRun.isRunning(); }
    bool restartPending() const { return m_restartTimer.isActive(); }
    int restartCount() const { return m_restartCount; }

    // The controls (for the application's menus and for tests).
    ImageBrowserView *imageBrowser() const { return m_imageBrowser; }
    QLineEdit *subjectSearch() const { return m_subjectSearch; }
    QLineEdit *emailAddressSearch() const { return m_emailAddressSearch; }
    QLineEdit *everywhereSearch() const { return m_everywhereSearch; }
    QComboBox *whereToSearch() const { return m_whereToSearch; }
    PathBar *whereWeAreSearching() const { return m_whereWeAreSearching; }
    QSlider *zoomSlider() const { return m_zoomSlider; }
    QLabel *fileCount() const { return m_fileCount; }
    QToolButton *backButton() const { return m_backButton; }
    QuickLookPanel *quickLookPanel() const { return m_quickLook; }
    platform::FileManager *fileManager() const { return m_fileManager; }

signals:
    // The search restarted (for the application and tests).
    void searchRestarted();
    // The results on screen changed.
    void resultsChanged();

protected:
    // A closed window searches no more: its query, and a restart still to come, end with it.
    void closeEvent(QCloseEvent *event) override;

private:
    void buildLayout();
    // What the count line says about where the search looks (Anywhere, a folder not indexed).
    QString scopeNote() const;
    void setUp(const std::optional<QString> &archiveRoot);
    static double sliderToZoom(int value);
    static int zoomToSlider(double zoom);

    ImageBrowserView *m_imageBrowser = nullptr;
    QLineEdit *m_subjectSearch = nullptr;
    QLineEdit *m_emailAddressSearch = nullptr;
    QLineEdit *m_everywhereSearch = nullptr;
    QComboBox *m_whereToSearch = nullptr;
    PathBar *m_whereWeAreSearching = nullptr;
    QSlider *m_zoomSlider = nullptr;
    QLabel *m_fileCount = nullptr;
    QToolButton *m_backButton = nullptr;
    QuickLookPanel *m_quickLook = nullptr;
    platform::FileManager *m_fileManager = nullptr;

    QList<SearchItemPtr> m_currentResults;
    bool m_resultsAreNone = false;
    std::optional<QString> m_pathConstraint;
    std::optional<QString> m_archiveRoot;
    SearchHistory m_searchStack;
    bool m_nowSearching = false;

    platform::UserDefaults *m_settings;
    SearchQueryRun m_queryRun;
    FolderMenu m_folderMenu{nullptr};
    QTimer m_restartTimer;
    // Files this window asked the file manager to show, until it answered.
    QSet<QString> m_revealing;
    int m_restartCount = 0;
};

} // namespace quillmoor
