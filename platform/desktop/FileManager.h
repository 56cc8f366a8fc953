#pragma once
// The user's file manager and default applications: opening a file with the desktop's default
// program for its type, and showing a file selected in its folder through the desktop's
// org.freedesktop.FileManager1 service on the session bus. Without that service the folder that
// holds the file is opened with a program of the desktop that opens folders; never with the
// running program itself, which would take a folder handed to it as one to archive. When no
// program can, the caller is told (notRevealed, or why a file was not opened) so that it can
// tell the user.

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

    // Opens the file with the desktop's default program for its type (the desktop's opener is
    // asked, once GIO, by the desktop's MIME rules, finds that there is one), a folder with a
    // program that opens folders other than this one. False when nothing could open it, and why
    // in *why (no program for its type, or none could be asked).
    static bool openFile(const QString &path, QString *why = nullptr);
    // Opens the folder with the first program that opens folders and is not this one.
    static bool openFolder(const QString &folder);
    // Asks the file manager to show the file selected in its folder; when the call fails, the
    // folder holding the file is opened. Returns at once; revealed() or notRevealed() tells
    // which way it went.
    void revealFile(const QString &path);

signals:
    // shownByFileManager: the file manager took the call; otherwise the folder was opened.
    void revealed(const QString &path, bool shownByFileManager);
    // No program could show the file: it lies in `folder`.
    void notRevealed(const QString &path, const QString &folder);

private:
    QDBusConnection m_bus;
};

} // namespace platform
