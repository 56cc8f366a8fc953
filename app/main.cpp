// quillmoor: the desktop application. `quillmoor [FILE...]` opens the files (mail files are
// rendered into a folder the user picks, folders are archived into the archive root). One
// Quillmoor runs per user session: a later start hands its files to it over the session bus
// and ends. `--help` and `--version` print and end; an unknown option is refused (status 2).

#include "CommandLine.h"
#include "MainWindow.h"
#include "QuillmoorAppDelegate.h"
#include "QuillmoorSettings.h"
#include "RunQueue.h"
#include "ScreenLockWatcher.h"
#include "SingleInstance.h"
#include "SystemLog.h"
#include "TerminationSignals.h"
#include "TextFallbackPdf.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QTimer>
#include <QUrl>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

QStringList argumentsOf(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

// Prints the help or the version text; false when the command line asks for neither.
bool answered(const CommandLine &line)
{
    if (line.action == CommandLine::Action::Help)
        std::fputs(qPrintable(CommandLine::helpText()), stdout);
    else if (line.action == CommandLine::Action::Version)
        std::fputs(qPrintable(CommandLine::versionText()), stdout);
    else
        return false;
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // The command line is answered before anything else, also without a display: --help,
    // --version and an unknown option never wait for the windows to be set up.
    const CommandLine line = CommandLine::parse(argumentsOf(argc, argv));
    if (answered(line))
        return 0;
    if (line.action == CommandLine::Action::Refused) {
        std::fputs(qPrintable(line.refusalText()), stderr);
        return CommandLine::kRefusedStatus;
    }
    // A file that reaches the size limit of the process fails its write (EFBIG), which the log
    // and the runs handle like a full disk, instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);

    // The older edition's settings are taken over before anything reads the settings.
    QuillmoorSettings::migratePreferencesFile();

    // The application takes its own options (-platform, -style, ...), which the command line
    // left to it.
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillmoor"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("brindlewick.com"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Quillmoor"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.brindlewick.quillmoorpro"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("com.brindlewick.quillmoorpro")));
    platform::UserDefaults::setStandardDomain(QString::fromLatin1(QuillmoorSettings::kDomain));

    // The opened items, as absolute paths (a later start's working folder means nothing to
    // the running one).
    QStringList files;
    for (const QString &argument : line.items) {
        if (argument.isEmpty())
            continue;
        if (argument.startsWith(QLatin1String("file://")))
            files.append(QDir::cleanPath(QUrl(argument).toLocalFile()));
        else
            files.append(QDir::cleanPath(QFileInfo(argument).absoluteFilePath()));
    }

    SingleInstance instance;
    switch (instance.start(QDBusConnection::sessionBus(), files)) {
    case SingleInstance::Role::HandedOver:
        return 0;
    case SingleInstance::Role::Alone:
    case SingleInstance::Role::Primary:
        break;
    }

    // The runs of this process, with the fallback writer of the text-based PDFs; the windows
    // start them through the delegate and follow their reports.
    const auto runs = std::make_shared<RunQueue>();
    runs->setFallbackWriter(std::make_shared<TextFallbackPdf>());
    QuillmoorAppDelegate delegate(runs);
    delegate.watchRuns(runs.get());

    // Quit, closing the last window, SIGTERM and SIGINT all end through the same path: a quit
    // with runs to stop waits for them, the main window saying so, and then ends the event loop
    // with the window still up.
    delegate.takeQuitRequests();
    QObject::connect(&delegate, &QuillmoorAppDelegate::readyToQuit, &app, [] { QCoreApplication::exit(0); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &QuillmoorAppDelegate::applicationWillTerminate);
    platform::onTerminationSignal(&delegate, [] { QCoreApplication::quit(); });

    delegate.listenToOtherStarts(&instance);

    ScreenLockWatcher watcher(QDBusConnection::sessionBus(), QDBusConnection::systemBus());
    delegate.watchScreen(&watcher);

    delegate.window()->show();
    QTimer::singleShot(0, &delegate, [&delegate, files] {
        delegate.applicationDidFinishLaunching();
        if (!files.isEmpty())
            delegate.application(files);
    });
    // The runs were stopped at quit, and one still draining after the wait wrote its summary.
    const int status = app.exec();
    // A run that did not finish even then must not meet objects being destroyed, so the process
    // ends here without tearing anything down. A missing renderer ends it with a failure however
    // it was quit.
    std::fflush(nullptr);
    ::_exit(status != 0 ? status : delegate.exitStatus());
}
