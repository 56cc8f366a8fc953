#pragma once
// What the search-window tests share: a folder of the test program's own with a search index in
// it, settings of each test function's own, windows made over them, and a catcher of the URLs the
// desktop is asked to open.

#include "SearchTestSupport.h"

#include "SearchIndex.h"
#include "SearchWindow.h"
#include "UserDefaults.h"

#include <QList>
#include <QObject>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>
#include <optional>

namespace searchtest {

// Receives the URLs the desktop is asked to open (QDesktopServices::setUrlHandler).
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void handle(const QUrl &url) { urls.append(url); }
};

class WindowTest : public QObject
{
protected:
    // From initTestCase: the search index in the test program's folder.
    bool makeIndex()
    {
        if (!m_dir.isValid())
            return false;
        m_index = std::make_unique<platform::SearchIndex>(m_dir.filePath(QStringLiteral("index.sqlite")));
        return true;
    }
    // From init: settings of the test function's own.
    void freshSettings()
    {
        static int n = 0;
        m_settings = std::make_unique<platform::UserDefaults>(m_dir.filePath(QStringLiteral("settings-%1.plist").arg(++n)));
    }
    // A window over the test's settings and index (and file manager, when given).
    std::unique_ptr<quillmoor::SearchWindow> makeWindow(const std::optional<QString> &root,
                                                        platform::FileManager *fileManager = nullptr) const
    {
        quillmoor::SearchWindowServices services;
        services.settings = m_settings.get();
        services.fileManager = fileManager;
        services.index = m_index.get();
        return std::make_unique<quillmoor::SearchWindow>(root, services);
    }
    static bool waitForRestart(quillmoor::SearchWindow &window, int count = 1)
    {
        return QTest::qWaitFor([&] { return window.restartCount() >= count; }, 5000);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<platform::UserDefaults> m_settings;
    std::unique_ptr<platform::SearchIndex> m_index;
};

} // namespace searchtest
