#pragma once
// The renderer's resources: the page templates and the style sheet, in a folder "resources"
// beside the running executable unless set otherwise.

#include <QString>

#include <optional>

class RendererResources
{
public:
    // "<name>.<type>" in the resource folder; empty when there is no such file.
    static QString pathForResource(const QString &name, const QString &type);
    static void setResourceFolder(const QString &folder);
    static QString resourceFolder();
    // A text resource read as UTF-8; none when it is missing or unreadable.
    static std::optional<QString> resourceText(const QString &name, const QString &type);
};
