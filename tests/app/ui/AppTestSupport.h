#pragma once
// What the application's tests share: a fresh home and settings folder per test, an archiving
// engine that records what the windows ask of it, and a delegate built on it.

#include "ArchiveRuns.h"
#include "RenderEmailFolders.h"
#include "QuillmoorAppDelegate.h"
#include "QuillmoorSettings.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace apptest {

struct RenderCall
{
    QStringList folders;
    QString destination;
    bool skipDuplicates = false;
};

// Records every request; runQueueCount is what the test sets (a cancel empties it).
class RecordingRuns : public ArchiveRuns
{
public:
    std::shared_ptr<RenderEmailFolders> render(const QStringList &folders, const QString &destination,
                                               bool skipDuplicates) override
    {
        renders.push_back({folders, destination, skipDuplicates});
        return nullptr;
    }
    void cancelAllWait() override
    {
        ++cancels;
        if (onCancel)
            onCancel();
        queueCount = 0;
    }
    void finishRunsAtQuit() override { ++finishes; }
    int runQueueCount() const override { return queueCount; }
    std::shared_ptr<RenderEmailFolders> renderSeveralEmailsNow(const OpenedFiles &request) override
    {
        severalEmails.push_back(request);
        return nullptr;
    }

    std::vector<RenderCall> renders;
    std::vector<OpenedFiles> severalEmails;
    int cancels = 0;
    int finishes = 0;
    int queueCount = 0;
    // Called as the cancel starts its wait.
    std::function<void()> onCancel;
};

// A home folder and a settings folder of the test's own; the settings start empty.
class AppTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        m_savedHome = qgetenv("HOME");
        m_savedConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", QByteArray(m_home.path().toUtf8() + "/.config"));
        QDir(m_home.path()).mkpath(QStringLiteral(".config"));
        QDir(m_home.path()).mkpath(QStringLiteral("Documents"));
        QDir(m_home.path()).mkpath(QStringLiteral("Desktop"));
        platform::UserDefaults::setStandardDomain(QString::fromLatin1(QuillmoorSettings::kDomain));
        QuillmoorSettings::clearCachedExcludeFolders();
        runs = std::make_shared<RecordingRuns>();
    }

    void TearDown() override
    {
        delegate.reset();
        qputenv("HOME", m_savedHome);
        qputenv("XDG_CONFIG_HOME", m_savedConfig);
    }

    QuillmoorAppDelegate &makeDelegate()
    {
        delegate = std::make_unique<QuillmoorAppDelegate>(runs);
        return *delegate;
    }

    // The controls act from the event loop: lets it carry out what they asked for.
    static void carryOutAsked() { QCoreApplication::processEvents(); }

    platform::UserDefaults &settings() { return QuillmoorSettings::defaults(); }
    QString home() const { return m_home.path(); }
    // Makes a folder under the home folder and returns its absolute path.
    QString makeFolder(const QString &relative) const
    {
        QDir(m_home.path()).mkpath(relative);
        return QDir(m_home.path()).absoluteFilePath(relative);
    }
    QString makeFile(const QString &relative, const QByteArray &content = "From: a@b\n\nhi\n") const
    {
        const QString path = QDir(m_home.path()).absoluteFilePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return path;
    }

    // The one chooser open now (the test fails when there is not exactly one).
    QFileDialog *onlyChooser()
    {
        const QList<QFileDialog *> open = delegate->openChoosers();
        EXPECT_EQ(open.size(), 1);
        return open.isEmpty() ? nullptr : open.constFirst();
    }
    // Confirms a chooser with a folder, as the user would.
    static void confirm(QFileDialog *chooser, const QString &folder)
    {
        chooser->setDirectory(folder);
        // Typed into its name field: selectFile() leaves the field alone while it has the focus.
        QLineEdit *name = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (name)
            name->setText(folder);
        else
            chooser->selectFile(folder);
        QMetaObject::invokeMethod(chooser, "accept");
        QCoreApplication::processEvents();
    }

    std::shared_ptr<RecordingRuns> runs;
    std::unique_ptr<QuillmoorAppDelegate> delegate;

private:
    QTemporaryDir m_home;
    QByteArray m_savedHome;
    QByteArray m_savedConfig;
};

} // namespace apptest
