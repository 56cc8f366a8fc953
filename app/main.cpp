// quillmoor: the desktop application. `quillmoor [FILE...]` opens the files (mail files are
// rendered into a folder the user picks, folders are archived into the archive root). One
// Quillmoor runs per user session: a later start hands its files to it over the session bus
// and ends.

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

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    // The older edition's settings are taken over before anything reads the settings.
    QuillmoorSettings::migratePreferencesFile();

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
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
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

    // Quit, closing the last window, SIGTERM and SIGINT all end through the same path.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &QuillmoorAppDelegate::applicationWillTerminate);
    platform::onTerminationSignal(&delegate, [] { QCoreApplication::quit(); });

    QObject::connect(&instance, &SingleInstance::openFilesRequested, &delegate, [&delegate](const QStringList &opened) {
        platform::systemLog(QStringLiteral("Opening %1 item(s) handed over by another start: %2")
                                .arg(opened.size())
                                .arg(opened.join(QStringLiteral(", "))));
        // Items that arrive before the launch sequence has run wait for it.
        if (delegate.launched())
            delegate.application(opened);
        else
            QTimer::singleShot(0, &delegate, [&delegate, opened] { delegate.application(opened); });
    });
    QObject::connect(&instance, &SingleInstance::reopenRequested, &delegate, [&delegate] {
        bool visible = false;
        for (QWidget *w : QApplication::topLevelWidgets())
            visible = visible || (w->isVisible() && w->isWindow());
        delegate.applicationShouldHandleReopen(visible);
    });

    ScreenLockWatcher watcher(QDBusConnection::sessionBus(), QDBusConnection::systemBus());
    delegate.watchScreen(&watcher);

    delegate.window()->show();
    QTimer::singleShot(0, &delegate, [&delegate, files] {
        delegate.applicationDidFinishLaunching();
        if (!files.isEmpty())
            delegate.application(files);
    });
    const int status = app.exec();
    // The runs were stopped at quit; one still draining after the wait must not meet objects
    // being destroyed, so the process ends here without tearing anything down.
    std::fflush(nullptr);
    ::_exit(status);
}
