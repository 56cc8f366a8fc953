#pragma once
// Running vantorel from tests and benchmarks: the job it takes, an environment of its own, the
// run itself, and what it leaves in the destination (PDFs, file list, log).

#include "TestFiles.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <utility>

namespace testsupport {

#ifdef QUILLMOOR_BUILD_DIR
// The build tree: $QUILLMOOR_BUILD_DIR when set, else where the tests were built.
inline QString buildDir()
{
    const QByteArray build = qgetenv("QUILLMOOR_BUILD_DIR");
    return QString::fromLocal8Bit(build.isEmpty() ? QByteArray(QUILLMOOR_BUILD_DIR) : build);
}

// vantorel in the build tree.
inline QString vantorelPath()
{
    return buildDir() + QStringLiteral("/renderer/vantorel");
}
#endif

// vantorel's job as an XML property list: the archive folder, the messages, and further keys
// given as they stand in the dictionary ("<key>useDestinationAsIs</key><true/>").
inline QByteArray vantorelJobPlist(const QString &archive, const QStringList &emlFiles, const QByteArray &moreKeys = {})
{
    QByteArray files;
    for (const QString &eml : emlFiles)
        files += "<string>" + eml.toHtmlEscaped().toUtf8() + "</string>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>destinationFolder</key><string>" + archive.toHtmlEscaped().toUtf8() + "</string>"
           "<key>emlFiles</key><array>" + files + "</array>" + moreKeys + "</dict></plist>\n";
}

// vantorel's argument: that property list in base64.
inline QString vantorelJob(const QString &archive, const QStringList &emlFiles, const QByteArray &moreKeys = {})
{
    return QString::fromLatin1(vantorelJobPlist(archive, emlFiles, moreKeys).toBase64());
}

// The folders a run keeps to itself, as environment variables and their folders below the work
// folder.
inline const std::pair<const char *, const char *> kPrivateFolders[] = {
    {"HOME", "home"},
    {"XDG_CACHE_HOME", "cache"},
    {"XDG_CONFIG_HOME", "config"},
    {"XDG_DATA_HOME", "data"},
    {"XDG_RUNTIME_DIR", "runtime"},
};

// Makes the private folders below `work` (the runtime folder for its owner alone, as the
// desktop's rules ask) and answers the variables naming them.
inline QList<std::pair<QString, QString>> makePrivateFolders(const QString &work)
{
    QList<std::pair<QString, QString>> variables;
    for (const auto &[variable, sub] : kPrivateFolders) {
        const QString folder = work + QLatin1Char('/') + QLatin1String(sub);
        QDir().mkpath(folder);
        variables.append({QString::fromLatin1(variable), folder});
    }
    QFile::setPermissions(work + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return variables;
}

// This process's environment with a home, cache, config, data and runtime folder of its own
// made under `work`, and the off-screen platform unless another is asked for.
inline QProcessEnvironment environmentUnder(const QString &work)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto &[variable, folder] : makePrivateFolders(work))
        env.insert(variable, folder);
    if (env.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty())
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// The same folders for this process itself, for the tests whose code under test starts vantorel
// (the child inherits them). Call before anything has read them.
inline void useEnvironmentUnder(const QString &work)
{
    for (const auto &[variable, folder] : makePrivateFolders(work))
        qputenv(variable.toLatin1().constData(), QFile::encodeName(folder));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// How a run ended: its exit status and what it wrote. crashed: it died of a signal or was
// killed for taking longer than it was given.
struct VantorelRun
{
    int status = -1;
    bool crashed = false;
    QByteArray out;
    QByteArray err;
};

// Waits for a started process (or one that has ended already) for at most timeoutMs (then kills
// it) and collects its outcome.
inline VantorelRun finishRun(QProcess &process, int timeoutMs)
{
    VantorelRun run;
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        run.crashed = true;
        return run;
    }
    run.crashed = process.exitStatus() != QProcess::NormalExit;
    run.status = run.crashed ? -1 : process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Runs a program in the environment (and working folder, when given) to its end.
inline VantorelRun runProgram(const QProcessEnvironment &env, const QString &program, const QStringList &arguments,
                              int timeoutMs = 180000, const QString &workingDirectory = {})
{
    QProcess process;
    process.setProcessEnvironment(env);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    return finishRun(process, timeoutMs);
}

#ifdef QUILLMOOR_BUILD_DIR
// Runs vantorel on one job (its base64 argument) in the environment.
inline VantorelRun runVantorel(const QProcessEnvironment &env, const QString &job, int timeoutMs = 180000,
                               const QString &workingDirectory = {})
{
    return runProgram(env, vantorelPath(), {job}, timeoutMs, workingDirectory);
}
#endif

// The files anywhere below a folder whose names match a pattern, hidden ones too, sorted.
inline QStringList filesUnder(const QString &folder, const QStringList &patterns)
{
    QStringList found;
    QDirIterator it(folder, patterns, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    found.sort();
    return found;
}

// The PDF files anywhere below a folder, sorted.
inline QStringList pdfsUnder(const QString &folder)
{
    return filesUnder(folder, {QStringLiteral("*.pdf")});
}

// The file list and the log that runs keep in the destination folder.
inline QString fileListIn(const QString &destination)
{
    return destination + QStringLiteral("/Quillmoor File List.txt");
}
inline QString logIn(const QString &destination)
{
    return destination + QStringLiteral("/Quillmoor Log.txt");
}

// The lines of the log in the destination.
inline QStringList logLines(const QString &destination)
{
    return readLines(logIn(destination));
}

// The path of every line of the file list in the destination, in its order.
inline QStringList listedPaths(const QString &destination)
{
    QStringList paths;
    for (const QByteArray &line : readFile(fileListIn(destination)).split('\n'))
        if (!line.isEmpty())
            paths << QString::fromUtf8(line.left(line.indexOf(",\t\t,")));
    return paths;
}

// The text of a PDF as pdftotext gives it (UTF-8, pages in order).
inline QString pdfText(const QString &pdf)
{
    return QString::fromUtf8(runTool(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf,
                                                                   QStringLiteral("-")})
                                 .out);
}

// One field of a PDF's information ("Title", "Author", "CreationDate") as pdfinfo shows it.
inline QString pdfInfoField(const QString &pdf, const QString &field)
{
    const QString info = QString::fromUtf8(runTool(QStringLiteral("pdfinfo"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf}).out);
    for (const QString &line : info.split(QLatin1Char('\n')))
        if (line.startsWith(field + QLatin1Char(':')))
            return line.mid(field.size() + 1).trimmed();
    return {};
}

} // namespace testsupport
