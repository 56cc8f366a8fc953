/*
 * Paths are handled as plain text: pathComponents splits a path into pieces with a leading "/"
 * marker for an absolute path, and pathWithComponents joins such pieces back.
 * appendingPathComponent works by splitting both sides and then joining them. The last-component,
 * extension and tilde helpers work on the string itself through lastIndexOf and prefix checks.
 * None of them touch the file system or keep any state.
 */
#include "PathText.h"

#include <QDir>

namespace PathText {

namespace {

// The path without separators at its end; "/" stays (a root of separators only becomes "/").
QString withoutTrailingSeparators(const QString &path)
{
    QString p = path;
    // The loop stops at one character, so "///" becomes "/" and "" stays "".
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

} // namespace

QStringList pathComponents(const QString &path)
{
    QStringList parts;
    if (path.startsWith(QLatin1Char('/')))
        parts << QStringLiteral("/");
    // SkipEmptyParts drops the empty pieces between repeated separators and the one after a
    // trailing separator.
    for (const QString &piece : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        parts << piece;
    return parts;
}

QString pathWithComponents(const QStringList &components)
{
    if (components.isEmpty())
        return QString();
    if (components.first() == QLatin1String("/"))
        return QLatin1Char('/') + components.mid(1).join(QLatin1Char('/'));
    return components.join(QLatin1Char('/'));
}

QString appendingPathComponent(const QString &base, const QString &component)
{
    QStringList parts = pathComponents(base);
    const QStringList more = pathComponents(component);
    // The component's "/" marker is skipped, so an absolute component is appended as if relative:
    // "a" and "/b" give "a/b".
    for (const QString &piece : more)
        if (piece != QLatin1String("/"))
            parts << piece;
    return pathWithComponents(parts);
}

QString lastPathComponent(const QString &path)
{
    const QString p = withoutTrailingSeparators(path);
    if (p == QLatin1String("/"))
        return p;
    // Without any "/", lastIndexOf gives -1 and mid(0) returns the whole text.
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

QString deletingLastPathComponent(const QString &path)
{
    const QString p = withoutTrailingSeparators(path);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    if (slash == 0)
        return QStringLiteral("/");
    return p.left(slash);
}

QString pathExtension(const QString &path)
{
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at 0 means the name starts with it (".profile"), and -1 means there is no dot. "name."
    // passes and gives the empty text after the dot.
    if (dot <= 0)
        return QString();
    return name.mid(dot + 1);
}

QString deletingPathExtension(const QString &path)
{
    const qsizetype nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // The dot is searched for in the whole path, so this test also rejects dots in folder names:
    // for "/a.d/b", nameStart is 5 and dot is 2.
    if (dot <= nameStart)
        return path;
    return path.left(dot);
}

QString expandingTildeInPath(const QString &path)
{
    if (path == QLatin1String("~"))
        return QDir::homePath();
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

QString abbreviatingWithTildeInPath(const QString &path)
{
    const QString home = QDir::homePath();
    if (home.isEmpty() || home == QLatin1String("/"))
        return path;
    if (path == home)
        return QStringLiteral("~");
    // Adding "/" keeps a sibling that shares the home folder's text as a prefix, such as
    // "/home/u2" under home "/home/u", from matching.
    if (path.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}

} // namespace PathText
