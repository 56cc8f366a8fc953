#pragma once
// The main window: the start/stop and Export buttons, the progress bar with its count, the
// status line, the New Search Window button, all inside the drop area, and the menu bar
// (Start/Stop Archiving, Pause, New Search Window, Preferences, Help, Quit). It only lays out
// the controls; the application delegate connects them to its actions.

#include <QMainWindow>

class QAction;
class QLabel;
class QPushButton;
class MainWindowView;
class ScaledProgressBar;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);

    MainWindowView *dropArea = nullptr;
    QPushButton *startStopButton = nullptr;
    QPushButton *exportButton = nullptr;
    QPushButton *newSearchWindowButton = nullptr;
    ScaledProgressBar *progress = nullptr;
    QLabel *progressLabel = nullptr;
    QLabel *latestProgressMessage = nullptr;

    QAction *ssMenu = nullptr;
    QAction *pauseItem = nullptr;
    QAction *newSearchWindowItem = nullptr;
    QAction *preferencesItem = nullptr;
    QAction *helpItem = nullptr;
    QAction *quitItem = nullptr;
};
