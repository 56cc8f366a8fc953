#pragma once
// The message file of a rendering, read once before anything else is done with it. Only a
// regular file that can be read is a message: a FIFO, a device or a folder named like a message
// is refused without waiting on it, and so is a symbolic link that leads out of the folder its
// path names.

#include <QByteArray>
#include <QString>

class MessageFile
{
public:
    struct Contents
    {
        QByteArray bytes;
        // Why the file is no message to render ("it is not a regular file"); empty when read.
        QString refusal;
    };

    static Contents read(const QString &path);
};
