#pragma once
// What an archive holds, read from the PDFs themselves: the message files its message PDFs record
// (the renderer's PDFs and the text-based ones alike), whatever a run's summary says of them.

#include "MessageSource.h"

#include <QDirIterator>
#include <QSet>
#include <QString>

namespace testsupport {

// The message files recorded by the PDFs below folder, each once; attachment folders left out.
inline QSet<QString> messagesArchivedUnder(const QString &folder)
{
    QSet<QString> messages;
    QDirIterator it(folder, {QStringLiteral("*.pdf")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString pdf = it.next();
        if (pdf.contains(QStringLiteral(" (attachments)/")))
            continue;
        if (const std::optional<platform::MessageSource> source = platform::MessageSource::recordedOn(pdf))
            messages.insert(source->messageFile);
    }
    return messages;
}

} // namespace testsupport
