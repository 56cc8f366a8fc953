#pragma once
// What the search-window tests share: private settings, cache and home folders made before the
// application starts, and a small real archive that vantorel renders from the sample mail
// folder once per test program.

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include "PropertyList.h"

namespace searchtest {

// Private $HOME, $XDG_CONFIG_HOME and $XDG_CACHE_HOME for the whole test program; call first
// thing in main(), before the application object exists.
inline QTemporaryDir &privateHome()
{
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/quillmoor-search-XXXXXX"));
    return home;
}

inline void usePrivateHome()
{
    const QByteArray home = QFile::encodeName(privateHome().path());
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", home + "/.config");
    qputenv("XDG_CACHE_HOME", home + "/.cache");
    qputenv("XDG_RUNTIME_DIR", home + "/.runtime");
    QDir().mkpath(QString::fromLocal8Bit(home + "/.runtime"));
    QFile::setPermissions(QString::fromLocal8Bit(home + "/.runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

inline QString vantorel()
{
    const QByteArray build = qgetenv("QUILLMOOR_BUILD_DIR");
    return QString::fromLocal8Bit(build.isEmpty() ? QByteArray(QUILLMOOR_BUILD_DIR) : build) + QStringLiteral("/renderer/vantorel");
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
    const QString home = privateHome().path();
    const QString mail = home + QStringLiteral("/Library/Mail");
    if (!copyTree(QStringLiteral(QUILLMOOR_SAMPLES "/Mail"), mail))
        return {};
    QVariantList messages;
    QDirIterator it(mail, {QStringLiteral("*.emlx")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        messages.append(it.next());
    const QString destination = home + QStringLiteral("/Archive/WQ2");
    const QByteArray job = platform::plistToXml(QVariantMap{{QStringLiteral("emlFiles"), messages},
                                                           {QStringLiteral("destinationFolder"), destination}});
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(vantorel(), {QString::fromLatin1(job.toBase64())});
    if (!process.waitForFinished(180000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    root = destination;
    return root;
}

// Every file below a folder with the extension, sorted.
inline QStringList filesBelow(const QString &folder, const QString &pattern)
{
    QStringList files;
    QDirIterator it(folder, {pattern}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    files.sort();
    return files;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace searchtest
