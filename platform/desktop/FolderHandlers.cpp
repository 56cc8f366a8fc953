/*
 * Lists the programs that open folders by asking GIO for the inode/directory handlers: first the
 * default, then the recommended ones, then all of them. Only the first entry for each desktop id
 * is kept, so the order holds with no repeats. isThisProgram compares a handler with the running
 * program, first by desktop entry, then by executable file name. open launches a handler by
 * desktop id with the folder's file URI. Each function releases the GIO objects and lists it got.
 */
#include "FolderHandlers.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

// GIO's headers name a structure member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#pragma pop_macro("signals")

namespace platform::FolderHandlers {
namespace {

constexpr const char *kFolderType = "inode/directory";

QString text(const char *s)
{
    return s ? QString::fromUtf8(s) : QString();
}

void append(QList<Handler> &handlers, GAppInfo *app)
{
    // There may be no default handler, so a null app is skipped.
    if (!app)
        return;
    const Handler handler{text(g_app_info_get_id(app)), text(g_app_info_get_executable(app))};
    // The first occurrence wins, so the default keeps first place even when it is listed again
    // among the recommended ones.
    for (const Handler &known : std::as_const(handlers))
        if (known.desktopId == handler.desktopId)
            return;
    handlers.append(handler);
}

void appendAll(QList<Handler> &handlers, GList *apps)
{
    for (GList *l = apps; l; l = l->next)
        append(handlers, G_APP_INFO(l->data));
    // The handlers hold copied QStrings, so every app can be released along with the list.
    g_list_free_full(apps, g_object_unref);
}

} // namespace

QList<Handler> all()
{
    QList<Handler> handlers;
    // FALSE: the default need not accept URIs to be listed.
    if (GAppInfo *preferred = g_app_info_get_default_for_type(kFolderType, FALSE)) {
        append(handlers, preferred);
        g_object_unref(preferred);
    }
    appendAll(handlers, g_app_info_get_recommended_for_type(kFolderType));
    appendAll(handlers, g_app_info_get_all_for_type(kFolderType));
    return handlers;
}

bool isThisProgram(const Handler &handler)
{
    const QString ownEntry = QGuiApplication::desktopFileName();
    // desktopFileName carries no ".desktop" suffix, while GIO ids do, so the suffix is added
    // before comparing.
    if (!ownEntry.isEmpty() && handler.desktopId == ownEntry + QStringLiteral(".desktop"))
        return true;
    const QString ownProgram = QCoreApplication::applicationFilePath();
    if (handler.executable.isEmpty() || ownProgram.isEmpty())
        return false;
    // Only file names are compared, so /usr/bin/x and /opt/x/bin/x count as the same program.
    return QFileInfo(handler.executable).fileName() == QFileInfo(ownProgram).fileName();
}

bool open(const QString &desktopId, const QString &folder)
{
    GDesktopAppInfo *app = g_desktop_app_info_new(desktopId.toUtf8().constData());
    if (!app)
        return false;
    const QByteArray uri = QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded).toUtf8();
    // The list borrows uri's buffer, which outlives the launch; g_list_free frees only the nodes.
    GList *uris = g_list_append(nullptr, const_cast<char *>(uri.constData()));
    GError *error = nullptr;
    const bool started = g_app_info_launch_uris(G_APP_INFO(app), uris, nullptr, &error);
    // The error text is dropped; callers only get the boolean.
    if (error)
        g_error_free(error);
    g_list_free(uris);
    g_object_unref(app);
    return started;
}

} // namespace platform::FolderHandlers
