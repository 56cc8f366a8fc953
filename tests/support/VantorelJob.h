#pragma once
// Running vantorel from tests and benchmarks: the job it takes, an environment of its own, and
// the PDFs it wrote.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace testsupport {

#ifdef QUILLMOOR_BUILD_DIR
// vantorel in the build tree: under $QUILLMOOR_BUILD_DIR when set, else where the tests were built.
inline QString vantorelPath()
{
    const QByteArray build = qgetenv("QUILLMOOR_BUILD_DIR");
    return QString::fromLocal8Bit(build.isEmpty() ? QByteArray(QUILLMOOR_BUILD_DIR) : build) + "/renderer/vantorel";
}
#endif

// vantorel's argument: a property list naming the messages and the archive folder, in base64.
inline QString vantorelJob(const QString &archive, const QStringList &emlFiles)
{
    QString files;
    for (const QString &eml : emlFiles)
        files += "<string>" + eml.toHtmlEscaped() + "</string>";
    const QByteArray job = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                            "<key>destinationFolder</key><string>" + archive.toHtmlEscaped() + "</string>"
                            "<key>emlFiles</key><array>" + files + "</array></dict></plist>\n").toUtf8();
    return QString::fromLatin1(job.toBase64());
}

// This process's environment with the XDG cache, config and data folders made under `work`.
inline QProcessEnvironment environmentUnder(const QString &work)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *sub : {"cache", "config", "data"}) {
        QDir(work).mkpath(sub);
        env.insert(QString("XDG_%1_HOME").arg(QString(sub).toUpper()), work + "/" + sub);
    }
    return env;
}

// The PDF files anywhere below a folder.
inline QStringList pdfsUnder(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, {"*.pdf"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

} // namespace testsupport
