// Folder results on a desktop without the file manager's D-Bus service. With no program for
// folders at all, "Open" of the context menu does what Ctrl+O does: the window searches in the
// folder. "Show in Folder" opens the folder with a program that opens folders, never with
// Quillmoor itself (which would archive it), and when there is none the window names the folder.
// "Open" on a PDF with no program for PDFs says why nothing opens.
// The desktop's programs are desktop entries of the test's own; later Quillmoor is the default
// for folders, as an older installation left it.
#include "SearchWindowTest.h"

#include "FileManager.h"
#include "FolderHandlers.h"
#include "ImageBrowserView.h"
#include "SearchIndex.h"
#include "SearchWindow.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QMap>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QtTest>

using namespace quillmoor;

namespace {

QString dataFolder() { return searchtest::privateFolders().path() + QStringLiteral("/share"); }

// The program of the desktop entry `id`.
QString folderProgram(const QString &id)
{
    return searchtest::privateFolders().path() + QStringLiteral("/") + id + QStringLiteral(".sh");
}

// A desktop entry for files of `mimeType` whose program writes its arguments into `<log>`, listed
// in the folder's MIME cache as the desktop's package tools list it.
void installProgram(const QString &id, const QByteArray &mimeType, const QString &log)
{
    static QMap<QByteArray, QStringList> installed;
    installed[mimeType].append(id + QStringLiteral(".desktop"));
    const QString program = folderProgram(id);
    QVERIFY(searchtest::writeFile(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + log.toUtf8() + "\"\n"));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray entry = "[Desktop Entry]\nType=Application\nName=" + id.toUtf8() + "\nExec=" + program.toUtf8()
        + " %U\nMimeType=" + mimeType + ";\n";
    QVERIFY(searchtest::writeFile(dataFolder() + QStringLiteral("/applications/") + id + QStringLiteral(".desktop"), entry));
    QByteArray cache = "[MIME Cache]\n";
    for (auto it = installed.cbegin(); it != installed.cend(); ++it)
        cache += it.key() + "=" + it.value().join(QLatin1Char(';')).toUtf8() + ";\n";
    QVERIFY(searchtest::writeFile(dataFolder() + QStringLiteral("/applications/mimeinfo.cache"), cache));
}

void installFolderProgram(const QString &id, const QString &log)
{
    installProgram(id, "inode/directory", log);
}

QString readLog(const QString &log)
{
    QFile f(log);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The folders a program was started with, as paths (it may be given paths or file URLs).
QStringList opened(const QString &log)
{
    QStringList folders;
    for (const QString &line : readLog(log).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        folders << (line.startsWith(QLatin1String("file:")) ? QUrl(line).toLocalFile() : line);
    return folders;
}

// Whether a process runs `program` (one of its arguments names it).
bool runs(const QString &program)
{
    const QByteArray wanted = QFile::encodeName(program);
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (commandLine.open(QIODevice::ReadOnly) && commandLine.readAll().split('\0').contains(wanted))
            return true;
    }
    return false;
}

// Whether the folder program `id` was never started: a program is started before the call that
// starts it returns, and writes its log before it ends; so once none runs, an empty log says
// that none was started.
bool neverStarted(const QString &id, const QString &log)
{
    if (!QTest::qWaitFor([&] { return !runs(folderProgram(id)); }, 20000))
        return false;
    return readLog(log).isEmpty();
}

const QString kQuillmoor = QStringLiteral("com.brindlewick.quillmoorpro");

} // namespace

class ShowInFolder : public searchtest::WindowTest
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void openOnAFolderResultDoesWhatCtrlODoes_data();
    void openOnAFolderResultDoesWhatCtrlODoes();
    void withOnlyQuillmoorForFoldersTheWindowNamesTheFolder();
    void anotherProgramForFoldersOpensTheFolder();
    void openOnAPdfSaysWhyWhenNoProgramOpensPdfs();

private:
    QProcess m_bus;
    std::unique_ptr<platform::FileManager> m_fileManager;
    QString m_quillmoorLog;
    QString m_filesLog;
};

void ShowInFolder::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_quillmoorLog = m_dir.filePath(QStringLiteral("quillmoor.log"));
    m_filesLog = m_dir.filePath(QStringLiteral("files.log"));

    // A session bus on which no file manager serves org.freedesktop.FileManager1.
    m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    QVERIFY(m_bus.waitForStarted());
    QTRY_VERIFY(m_bus.canReadLine());
    const QString address = QString::fromLatin1(m_bus.readLine().trimmed());
    m_fileManager = std::make_unique<platform::FileManager>(QDBusConnection::connectToBus(address, QStringLiteral("client")));
    freshSettings();
    QVERIFY(makeIndex());
}

void ShowInFolder::cleanupTestCase()
{
    m_fileManager.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    m_bus.terminate();
    m_bus.waitForFinished();
}

void ShowInFolder::openOnAFolderResultDoesWhatCtrlODoes_data()
{
    QTest::addColumn<bool>("fromTheContextMenu");
    QTest::newRow("Open of the context menu") << true;
    QTest::newRow("Ctrl+O") << false;
}

void ShowInFolder::openOnAFolderResultDoesWhatCtrlODoes()
{
    QFETCH(bool, fromTheContextMenu);
    QVERIFY2(platform::FolderHandlers::all().isEmpty(), "a program for folders is installed");

    const QString folder = m_dir.filePath(fromTheContextMenu ? QStringLiteral("menu") : QStringLiteral("keys"));
    const QString mailbox = folder + QStringLiteral("/INBOX.mbox");
    QVERIFY(QDir().mkpath(mailbox));
    QVERIFY(searchtest::writeFile(mailbox + QStringLiteral("/2018-01-02 03.04.05Z  Hi.pdf"), "x"));
    const auto window = makeWindow(folder, m_fileManager.get());
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QVERIFY(waitForRestart(*window));
    QCOMPARE(window->numberOfItemsInImageBrowser(), 1);
    QCOMPARE(window->itemAtIndex(0)->itemPath(), std::optional<QString>(mailbox));
    window->imageBrowser()->setFocus();
    window->imageBrowser()->setCurrentIndex(window->imageBrowser()->model()->index(0, 0));
    QCOMPARE(window->imageBrowser()->selectionIndexes(), QList<int>{0});

    if (fromTheContextMenu) {
        std::unique_ptr<QMenu> menu(window->menuForItem(window->itemAtIndex(0)));
        QCOMPARE(menu->actions().value(0)->text(), QStringLiteral("Open"));
        menu->actions().at(0)->trigger();
    } else {
        QTest::keyClick(window->imageBrowser(), Qt::Key_O, Qt::ControlModifier);
    }
    // The window searches in the folder.
    QCOMPARE(window->pathConstraint(), std::optional<QString>(mailbox));
    QVERIFY(waitForRestart(*window, 2));
    QCOMPARE(window->numberOfItemsInImageBrowser(), 1);
    QCOMPARE(window->itemAtIndex(0)->itemPath(), std::optional<QString>(mailbox + QStringLiteral("/2018-01-02 03.04.05Z  Hi.pdf")));
    QVERIFY(!window->findChild<QMessageBox *>());
}

void ShowInFolder::withOnlyQuillmoorForFoldersTheWindowNamesTheFolder()
{
    // Quillmoor's entry still claims folders and is their default, as an older installation left it.
    installFolderProgram(kQuillmoor, m_quillmoorLog);
    QVERIFY(searchtest::writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/mimeapps.list"),
                                  "[Default Applications]\ninode/directory=com.brindlewick.quillmoorpro.desktop\n"));
    // The desktop's programs are read again once their folders changed.
    QList<platform::FolderHandlers::Handler> handlers;
    QTRY_VERIFY_WITH_TIMEOUT((handlers = platform::FolderHandlers::all()).size() == 1, 20000);
    QCOMPARE(handlers.first().desktopId, QStringLiteral("com.brindlewick.quillmoorpro.desktop"));
    QVERIFY(platform::FolderHandlers::isThisProgram(handlers.first()));

    const QString folder = m_dir.filePath(QStringLiteral("WQ2/Mail/V2/INBOX.mbox/2018/1"));
    QVERIFY(QDir().mkpath(folder));
    const QString pdf = folder + QStringLiteral("/2018-01-02 03.04.05Z  Hi.pdf");
    QVERIFY(searchtest::writeFile(pdf, "x"));
    const auto window = makeWindow(folder, m_fileManager.get());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_COMPARE(window->numberOfItemsInImageBrowser(), 1);

    QSignalSpy revealed(m_fileManager.get(), &platform::FileManager::revealed);
    QSignalSpy notRevealed(m_fileManager.get(), &platform::FileManager::notRevealed);
    window->revealInFinderAction(window->itemAtIndex(0));
    QTRY_COMPARE(notRevealed.size(), 1);
    QCOMPARE(revealed.size(), 0);
    QCOMPARE(notRevealed.first().at(1).toString(), folder);
    QMessageBox *message = window->findChild<QMessageBox *>(QStringLiteral("notRevealedMessage"));
    QVERIFY(message);
    QTRY_VERIFY(message->isVisible());
    QVERIFY2(message->text().contains(folder), qPrintable(message->text()));
    message->accept();

    // Opening the folder itself does not reach Quillmoor either.
    QVERIFY(!platform::FileManager::openFile(folder));
    QVERIFY2(neverStarted(kQuillmoor, m_quillmoorLog), "Quillmoor was handed the folder");
}

void ShowInFolder::anotherProgramForFoldersOpensTheFolder()
{
    installFolderProgram(QStringLiteral("org.example.Files"), m_filesLog);
    // The desktop's programs are read again once their folder changed.
    QTRY_VERIFY_WITH_TIMEOUT([] {
        for (const auto &handler : platform::FolderHandlers::all())
            if (handler.desktopId == QLatin1String("org.example.Files.desktop"))
                return true;
        return false;
    }(), 20000);

    const QString folder = m_dir.filePath(QStringLiteral("WQ2/Mail/V2/Sent.mbox/2019/3"));
    QVERIFY(QDir().mkpath(folder));
    const QString pdf = folder + QStringLiteral("/2019-03-04 05.06.07Z  Re.pdf");
    QVERIFY(searchtest::writeFile(pdf, "x"));
    QSignalSpy revealed(m_fileManager.get(), &platform::FileManager::revealed);
    m_fileManager->revealFile(pdf);
    QTRY_COMPARE(revealed.size(), 1);
    QCOMPARE(revealed.first().at(1).toBool(), false);
    QTRY_VERIFY(!readLog(m_filesLog).isEmpty());
    QCOMPARE(opened(m_filesLog), QStringList{folder});

    const QString attachments = m_dir.filePath(QStringLiteral("WQ2/Mail/V2/Sent.mbox/2019/3/2019-03-04 05.06.07Z  Re (attachments)"));
    QVERIFY(QDir().mkpath(attachments));
    QVERIFY(platform::FileManager::openFile(attachments));
    QTRY_COMPARE(opened(m_filesLog).size(), 2);
    QCOMPARE(opened(m_filesLog).last(), attachments);
    QVERIFY2(neverStarted(kQuillmoor, m_quillmoorLog), "Quillmoor was handed a folder");
}

void ShowInFolder::openOnAPdfSaysWhyWhenNoProgramOpensPdfs()
{
    const QString folder = m_dir.filePath(QStringLiteral("WQ2/Mail/V2/INBOX.mbox/2020/5"));
    QVERIFY(QDir().mkpath(folder));
    const QString name = QStringLiteral("2020-05-06 07.08.09Z  Report.pdf");
    const QString pdf = folder + QLatin1Char('/') + name;
    QVERIFY(searchtest::writeFile(pdf, "%PDF-1.4\n%%EOF\n"));
    const auto window = makeWindow(folder, m_fileManager.get());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_COMPARE(window->numberOfItemsInImageBrowser(), 1);
    const auto open = [&] {
        std::unique_ptr<QMenu> menu(window->menuForItem(window->itemAtIndex(0)));
        QCOMPARE(menu->actions().value(0)->text(), QStringLiteral("Open"));
        menu->actions().at(0)->trigger();
    };

    // No program of this desktop opens PDFs: the window says so, naming the file and its type.
    open();
    QMessageBox *message = window->findChild<QMessageBox *>(QStringLiteral("notOpenedMessage"));
    QVERIFY2(message, "Open did nothing visible");
    QTRY_VERIFY(message->isVisible());
    QCOMPARE(message->windowTitle(), QStringLiteral("Open"));
    QVERIFY2(message->text().contains(name) && message->text().contains(QLatin1String("application/pdf")),
             qPrintable(message->text()));
    message->accept();
    QTRY_VERIFY(!window->findChild<QMessageBox *>(QStringLiteral("notOpenedMessage")));

    // Once a program for PDFs is there (the desktop reads its programs again when their folder
    // changes), Open hands the file to the desktop to open and says nothing.
    searchtest::UrlCatcher urls;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &urls, "handle");
    installProgram(QStringLiteral("org.example.Reader"), "application/pdf", m_dir.filePath(QStringLiteral("reader.log")));
    const bool seen = QTest::qWaitFor([&] { return platform::FileManager::openFile(pdf); }, 20000);
    if (seen)
        open();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QVERIFY2(seen, "the program for PDFs was never found");
    QCOMPARE(urls.urls, (QList<QUrl>{QUrl::fromLocalFile(pdf), QUrl::fromLocalFile(pdf)}));
    QVERIFY(!window->findChild<QMessageBox *>(QStringLiteral("notOpenedMessage")));
}

int main(int argc, char **argv)
{
    searchtest::usePrivateHome();
    // Only the test's own programs open folders and files; the types of files are this system's,
    // from its MIME database.
    const QString systemData = qEnvironmentVariable("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
    QDir().mkpath(dataFolder() + QStringLiteral("/applications"));
    for (const QString &folder : systemData.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QFileInfo::exists(folder + QStringLiteral("/mime/mime.cache"))) {
            QFile::link(folder + QStringLiteral("/mime"), dataFolder() + QStringLiteral("/mime"));
            break;
        }
    }
    qputenv("XDG_DATA_DIRS", QFile::encodeName(dataFolder()));
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("com.brindlewick.quillmoorpro"));
    ShowInFolder test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_show_in_folder.moc"
