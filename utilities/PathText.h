#pragma once
// Paths as text, taken apart and put together without asking the file system: "/" is the only
// separator, repeated separators count as one, and a trailing one adds no component.

#include <QString>
#include <QStringList>

namespace PathText {

// The components of a path; an absolute path's first component is "/" ("/a//b/" gives
// "/", "a", "b"; "" gives none).
QStringList pathComponents(const QString &path);
// Components joined by "/"; a first component "/" makes the path absolute. None give "".
QString pathWithComponents(const QStringList &components);

// base and component joined by exactly one separator, without a trailing one ("a/" and "/b/"
// give "a/b", "" and "b" give "b", "/" and "b" give "/b").
QString appendingPathComponent(const QString &base, const QString &component);
// The last component, trailing separators aside ("/a/b/" gives "b", "/" gives "/", "" gives "").
QString lastPathComponent(const QString &path);
// The path without its last component, trailing separators aside ("/a/b/" gives "/a", "/a"
// gives "/", "/" gives "/", "a" gives "").
QString deletingLastPathComponent(const QString &path);
// The text after the last "." of the text after the last "/", unless that dot begins it: "" for
// "a.d/b", ".profile", "name." and a path that ends in "/"; "gz" for "a/b.tar.gz".
QString pathExtension(const QString &path);
// The path without the extension of its last component and the dot before it; unchanged when
// the last component has no "." after its first character ("/a/b.tar.gz" gives "/a/b.tar",
// "/a/.eml", "/a.d/b" and "/a/b/" stay, "/a/name." gives "/a/name").
QString deletingPathExtension(const QString &path);

// The path with a leading "~" (alone or before "/") replaced by the home folder ($HOME); any other
// path unchanged. The one expander of "~" for both programs.
QString expandingTildeInPath(const QString &path);
// A path inside the home folder with the home folder replaced by "~"; any other path unchanged
// (and every path while the home folder is "/" or unknown).
QString abbreviatingWithTildeInPath(const QString &path);

} // namespace PathText
