#pragma once
// The user's file manager and default applications: opening a file with its default
// application, and showing a file selected in its folder through the desktop's
// org.freedesktop.FileManager1 service on the session bus (falling back to opening the folder
// that holds it when no file manager answers).

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace platform {

class FileManager : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kService = "org.freedesktop.FileManager1";
    static constexpr const char *kObjectPath = "/org/freedesktop/FileManager1";
    static constexpr const char *kInterface = "org.freedesktop.FileManager1";
    // How long the file manager has to answer before the folder is opened instead.
    static constexpr int kTimeoutMs = 5000;

    explicit FileManager(QObject *parent = nullptr);
    FileManager(const QDBusConnection &bus, QObject *parent = nullptr);

    // Opens the file (or folder) with the user's default application. False when nothing could
    // open it.
    static bool openFile(const QString &path);
    // Asks the file manager to show the file selected in its folder; when the call fails, the
    // folder holding the file is opened. Returns at once; revealed() tells which way it went.
    void revealFile(const QString &path);

signals:
    // shownByFileManager: the file manager took the call; otherwise the folder was opened.
    void revealed(const QString &path, bool shownByFileManager);

private:
    QDBusConnection m_bus;
};

} // namespace platform
