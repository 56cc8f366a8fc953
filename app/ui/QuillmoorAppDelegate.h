#pragma once
// The hub of Quillmoor: it owns the main window and the preferences window, answers their
// controls and menu items (start and stop, export, pause, the folder choosers, help, search
// windows), keeps the status line and the progress bar up to date from the runs' reports
// (StatusDisplay), archives opened and dropped files, runs the launch sequence and the screen
// lock and screen saver triggers, and stops the runs at quit.
//
// What the controls, the screen triggers, other starts and quits ask for passes through one
// gate (ActionGate): it is carried out from the event loop, and while the runs are being stopped
// (the main thread then goes on with its events, so that the windows paint and assistive
// technology is answered) the user's actions are dropped and requests from outside kept until
// the wait is over.
//
// Everything here runs on the main thread. The runs themselves belong to the engine
// (ArchiveRuns, whose RunQueue reports back through watchRuns); the settings to
// QuillmoorSettings.

#include "ArchiveRuns.h"
#include "RunProgress.h"
#include "StatusDisplay.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ActionGate;
class QAction;
class QFileDialog;
class QLabel;
class QPushButton;
class QTimer;
class QWidget;
class MainWindow;
class PreferencesWindow;
class RunQueue;
class ScaledProgressBar;
class ScreenLockWatcher;
class SingleInstance;
namespace quillmoor {
class SearchWindow;
}
using quillmoor::SearchWindow;

class QuillmoorAppDelegate : public QObject
{
    Q_OBJECT
public:
    // Builds the windows and connects their controls. `runs` is the archiving engine (tests
    // give their own).
    explicit QuillmoorAppDelegate(std::shared_ptr<ArchiveRuns> runs, QObject *parent = nullptr);
    ~QuillmoorAppDelegate() override;

    // ---- Windows and controls ----
    MainWindow *window() const;
    PreferencesWindow *prefsWindow() const;
    QPushButton *startStopButton() const;
    QAction *ssMenu() const;
    ScaledProgressBar *progress() const;
    QLabel *progressLabel() const;
    QLabel *latestProgressMessage() const;
    const QStringList &messagesForUser() const { return m_status.queued(); }
    const std::vector<std::unique_ptr<SearchWindow>> &searchWindows() const { return m_searchWindows; }

    // ---- Life cycle ----
    void applicationDidFinishLaunching();
    // Stops the runs of the run queue (waiting for them, within the engine's bound) and lets a
    // stopped run write its summary. Once; from then on nothing is started or changed.
    void applicationWillTerminate();
    // Takes over the application's quit requests (Quit, closing the last window, the
    // termination signals): with runs to stop, the quit waits for them (after a stop that is
    // going on), with the main window up saying "Stopping...", then readyToQuit() is emitted;
    // with none, the quit goes on as usual.
    void takeQuitRequests();
    // Another start of the program (the desktop entry, a second `quillmoor`): the main window,
    // which holds Start, Stop and Preferences, comes forward, also when it was closed while a
    // search window stayed open. False when it was visible already.
    bool applicationShouldHandleReopen();
    bool launched() const { return m_launched; }

    // ---- Triggers ----
    void screenLocked();
    void screenUnlocked();
    void screensaverStarted();
    void screensaverStopped();

    // Connects the screen saver and screen lock signals to the four triggers.
    void watchScreen(ScreenLockWatcher *watcher);
    // Connects the runs' reports to the status line, the progress bar and the start/stop button,
    // and a missing renderer to the message that tells it.
    void watchRuns(RunQueue *runs);
    // No renderer was found at `places`: nothing can be archived. A message tells the user where
    // it was looked for; closing it ends the program with kRendererMissingStatus.
    void rendererMissing(const QStringList &places);
    // The status the program ends with: 0, or kRendererMissingStatus once the renderer was missing.
    int exitStatus() const { return m_exitStatus; }
    static constexpr int kRendererMissingStatus = 69; // EX_UNAVAILABLE
    // Serves later starts of the program: their files are opened and the main window comes
    // forward.
    void listenToOtherStarts(SingleInstance *instance);

    // ---- Actions ----
    void chooseFolderToGo();
    void setDestination();
    void chooseFolderToScan();
    void removeSource();
    void chooseFolderToExclude();
    void removeExclude();
    void startStopButtonPressed();
    void exportButtonPressed();
    void selectedPause();
    void helpAction();
    void newSearchWindow();
    // Opens the destination chooser; confirming it stores the folder and starts a folder run
    // (skipDuplicates true) or an export run (false).
    void chooseFolderForDestination(bool skipDuplicates);
    // The archive root. With no destination set it is null and the destination chooser opens
    // (for a folder run), so that the user is asked for one.
    QString destinationFolder();

    // ---- Opened and dropped files ----
    // `files` opened with the program or dropped on the main window. `modifiers`: the keys
    // held at the drop; none: the keys held now. Alt stands for the Option key.
    void application(const QStringList &files, std::optional<Qt::KeyboardModifiers> modifiers = std::nullopt);
    // Asks where the PDFs of opened message files go, then archives them there.
    void handleEMLFilesUI(const QStringList &files);

    // ---- Status and progress ----
    // A run's status text, queued for the status line.
    void progressFromEmailRendering(const QString &text);
    // A run's progress: the bar and its count.
    void progressAmountFromEmailRendering(const RunProgress &amounts);
    void addMessageForUser(const QString &text);
    void updateMessageForUser();
    void updateButtonState();
    void updateButtonStateTimer();
    // Stops the runs of the run queue when there are any.
    void paused();
    // A new search window, kept until quit.
    SearchWindow *makeASearchWindow();

    // ---- For tests and the program ----
    // The choosers open now (destination, source, exclusion and opened-files panels).
    QList<QFileDialog *> openChoosers() const;
    // Where help is looked for: the user guide installed with the program.
    static QString userGuidePath();
    // Delay before opened message files are handed to the engine, in milliseconds.
    static constexpr int kHandOverDelayMs = 300;

Q_SIGNALS:
    // The runs were stopped for a quit: the event loop may end now, leaving the main window up
    // until the process ends.
    void readyToQuit();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void quitAfterStoppingRuns();
    // Runs a wait for the runs with the gate shut.
    void waitForRuns(const std::function<void()> &wait);
    void archiveSources(bool skipDuplicates);
    // Cancels the runs of the run queue and waits for them, "Stopping..." on the status line.
    void stopRuns();
    // A folder or export run, which first stops the runs of the run queue (saying so).
    void startRun(const QStringList &folders, const QString &destination, bool skipDuplicates);
    void sayStopping();
    void connectControls();
    void addApplicationKeys(QWidget *window);
    QFileDialog *trackChooser(QFileDialog *chooser);
    // The chooser's confirmation, carried out through the gate.
    std::function<void(const QString &)> whenConfirmed(std::function<void(const QString &)> confirmed);
    void storeDestinationTyped();
    bool optionKeyIn(std::optional<Qt::KeyboardModifiers> modifiers) const;
    void scheduleSeveralEmails(const QStringList &files, const QString &destination);
    void startSaverOrLockRun(const char *settingKey);

    std::shared_ptr<ArchiveRuns> m_runs;
    ActionGate *m_gate;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<PreferencesWindow> m_prefsWindow;
    StatusDisplay m_status;
    std::vector<std::unique_ptr<SearchWindow>> m_searchWindows;
    QTimer *m_statusTicker = nullptr;
    QTimer *m_buttonRefresh = nullptr;
    QList<QPointer<QFileDialog>> m_choosers;
    bool m_launched = false;
    bool m_terminated = false;
    bool m_quitting = false;
    int m_exitStatus = 0;
};
