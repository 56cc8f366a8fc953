#pragma once
// What the search-window tests share: private settings, cache and home folders made before the
// application starts, and a small real archive that vantorel renders from the sample mail
// folder once per test program.

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include "VantorelJob.h"

namespace searchtest {

// Private home, settings, cache, data and runtime folders for the whole test program; call first
// thing in main(), before the application object exists.
inline QTemporaryDir &privateFolders()
{
    static QTemporaryDir folders(QDir::tempPath() + QStringLiteral("/quillmoor-search-XXXXXX"));
    return folders;
}

inline void usePrivateHome()
{
    testsupport::useEnvironmentUnder(privateFolders().path());
}

// A program of the private desktop for the files the window tests open (PDFs and text files),
// so that the windows hand them to the desktop to open; the tests catch what it is asked to open,
// and the program itself is never started. Call after usePrivateHome().
inline void installViewerProgram()
{
    const QString applications = privateFolders().path() + QStringLiteral("/data/applications");
    testsupport::writeFile(applications + QStringLiteral("/org.example.Viewer.desktop"),
                           "[Desktop Entry]\nType=Application\nName=Viewer\nExec=true %U\nMimeType=application/pdf;text/plain;\n");
    // Listed in the folder's MIME cache, as the desktop's package tools list it.
    testsupport::writeFile(applications + QStringLiteral("/mimeinfo.cache"),
                           "[MIME Cache]\napplication/pdf=org.example.Viewer.desktop;\ntext/plain=org.example.Viewer.desktop;\n");
}

// The private home folder.
inline QString privateHome()
{
    return privateFolders().path() + QStringLiteral("/home");
}

inline bool copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + source.mid(from.size());
        if (it.fileInfo().isDir())
            QDir().mkpath(target);
        else if (!QFile::copy(source, target))
            return false;
    }
    return true;
}

// The archive: the sample Apple Mail store copied to ~/Library/Mail of the private home, and
// rendered by vantorel into <home>/Archive/WQ2, so its PDFs lie under WQ2/Mail/V2/....
// Returns the archive root (WQ2), or an empty text when vantorel failed.
inline QString sampleArchive()
{
    static QString root;
    if (!root.isEmpty())
        return root;
    const QString home = privateHome();
    const QString mail = home + QStringLiteral("/Library/Mail");
    if (!copyTree(QStringLiteral(QUILLMOOR_SAMPLES "/Mail"), mail))
        return {};
    const QString destination = home + QStringLiteral("/Archive/WQ2");
    const testsupport::VantorelRun run = testsupport::runVantorel(
        QProcessEnvironment::systemEnvironment(),
        testsupport::vantorelJob(destination, testsupport::filesUnder(mail, {QStringLiteral("*.emlx")})));
    if (run.crashed || run.status != 0) {
        qWarning("vantorel failed: %s", run.err.constData());
        return {};
    }
    root = destination;
    return root;
}

using testsupport::writeFile;

} // namespace searchtest
