#pragma once
// The real quillmoor program in a folder of the test's own: its home, settings, caches and
// archive there, and the renderer the test asks for. Quillmoor runs the "vantorel" beside its own
// executable, so the program is linked (or copied) into <work>/bin beside a link to that renderer:
// the real one, or the stand-in that the test steers through its environment.

#include "UserDefaults.h"
#include "VantorelJob.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace apptest {

inline QString quillmoorBuilt() { return testsupport::buildDir() + QStringLiteral("/app/quillmoor"); }
inline QString standinBuilt() { return testsupport::buildDir() + QStringLiteral("/tests/standin_renderer"); }

class QuillmoorProgramHome
{
public:
    // Makes the private folders under work, and <work>/bin with the program and the renderer.
    QuillmoorProgramHome(const QString &work, const QString &renderer)
        : work_(work)
        , env_(testsupport::environmentUnder(work))
    {
        const QString bin = work + QStringLiteral("/bin");
        QDir().mkpath(bin);
        program_ = bin + QStringLiteral("/quillmoor");
        // A hard link where the build tree lies on the same file system, else a copy; of the
        // program itself, never of a symbolic link to it (that would run from where it points).
        const QString built = QFileInfo(quillmoorBuilt()).canonicalFilePath();
        if (::link(QFile::encodeName(built).constData(), QFile::encodeName(program_).constData()) != 0)
            QFile::copy(built, program_);
        QFile::link(renderer, bin + QStringLiteral("/vantorel"));
        destination_ = work + QStringLiteral("/Archive");
        QDir().mkpath(destination_);
        env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        withoutSessionBus();
    }

    bool installed() const { return QFileInfo(program_).isExecutable() && QFileInfo(work_ + "/bin/vantorel").isFile(); }

    // No session bus and no system bus: every start runs on its own.
    void withoutSessionBus()
    {
        const QString none = QStringLiteral("unix:path=") + work_ + QStringLiteral("/no-bus");
        env_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), none);
        env_.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), none);
    }
    void setEnvironment(const QString &name, const QString &value) { env_.insert(name, value); }

    QString home() const { return work_ + QStringLiteral("/home"); }
    QString settingsFile() const { return work_ + QStringLiteral("/config/com.brindlewick.quillmoorpro.plist"); }
    QString destination() const { return destination_; }
    QString archiveRoot() const { return destination_ + QStringLiteral("/WQ2"); }
    QString log() const { return testsupport::logIn(archiveRoot()); }
    QString logText() const { return QString::fromUtf8(testsupport::readFile(log())); }

    // The settings: the sources, the destination and a run at start.
    void writeSettings(const QStringList &sources, bool runAtStart = true) const
    {
        platform::UserDefaults settings(settingsFile());
        ASSERT_TRUE(settings.setObject(sources, QStringLiteral("foldersToScan")));
        ASSERT_TRUE(settings.setObject(destination_, QStringLiteral("destination")));
        ASSERT_TRUE(settings.setBool(runAtStart, QStringLiteral("runAtStart")));
    }

    // Prepares a process to start the program.
    void prepare(QProcess &process) const
    {
        process.setProcessEnvironment(env_);
        process.setProgram(program_);
        process.setWorkingDirectory(work_);
    }

    // Waits until the log holds the summary of a run.
    bool waitForSummary(int ms) const
    {
        return QTest::qWaitFor([&] { return logText().contains(QStringLiteral("Archived ")); }, ms);
    }

    // Sends the signal and waits for the program to end; false when it did not end within ms.
    static bool endWith(QProcess &process, int signal, int ms)
    {
        if (process.state() == QProcess::NotRunning)
            return true;
        ::kill(pid_t(process.processId()), signal);
        return process.waitForFinished(ms);
    }

private:
    QString work_;
    QProcessEnvironment env_;
    QString program_;
    QString destination_;
};

} // namespace apptest
