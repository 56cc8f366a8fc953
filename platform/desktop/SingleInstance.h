#pragma once
// One Quillmoor per user session. The first start owns the session bus name
// "com.brindlewick.quillmoorpro" and serves OpenFiles/Reopen on it; a later start hands its
// files (or, without files, a reopen) to that one and ends. Without a session bus each start
// runs on its own.

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

class SingleInstance : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.brindlewick.quillmoorpro")
public:
    static constexpr const char *kServiceName = "com.brindlewick.quillmoorpro";
    static constexpr const char *kObjectPath = "/com/brindlewick/quillmoorpro";
    static constexpr const char *kInterface = "com.brindlewick.quillmoorpro";

    enum class Role {
        Primary,    // this process owns the name and serves it
        HandedOver, // another process owns it and has taken the files
        Alone,      // no session bus (or it failed): run on its own
    };

    explicit SingleInstance(QObject *parent = nullptr);

    // Becomes the session's instance on `bus`, or hands `files` (absolute paths) to the one
    // that is.
    Role start(QDBusConnection bus, const QStringList &files);

public Q_SLOTS:
    // Served on the bus.
    Q_SCRIPTABLE void OpenFiles(const QStringList &files);
    Q_SCRIPTABLE void Reopen();

Q_SIGNALS:
    void openFilesRequested(const QStringList &files);
    void reopenRequested();
};
