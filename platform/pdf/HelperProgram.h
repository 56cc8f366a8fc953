#pragma once
// Where a helper program of ours lies: beside the running program (the installed layout), else
// where the build tree made it, else found on the PATH by its name.

#include <QCoreApplication>
#include <QFileInfo>
#include <QString>

namespace platform {

inline QString helperProgramPath(const char *name, const char *buildPath)
{
    if (QCoreApplication::instance()) {
        const QString beside = QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name);
        if (QFileInfo(beside).isExecutable())
            return beside;
    }
    return QString::fromLocal8Bit(buildPath ? buildPath : name);
}

} // namespace platform
