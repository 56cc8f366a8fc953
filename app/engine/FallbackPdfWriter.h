#pragma once
// The text-based fallback PDF as the engine asks for it: when the renderer fails on a message by
// itself, one page of the message file's raw text is written at the path where the renderer
// would have put the message's PDF. The application gives the writer (it draws with a text
// view); a run without one makes no fallback PDF.

#include <QString>
#include <QStringList>

class FallbackPdfWriter
{
public:
    virtual ~FallbackPdfWriter() = default;

    // Writes the fallback PDF of the message file at its archived path below destination, with
    // foldersToExclude ("~" expanded) excluded. Answers the PDF path computed for the message
    // (also when an empty or unreadable message left no PDF); empty when it stopped early (the
    // message is excluded or never archived, or a file already lies at that path). Main thread.
    virtual QString writeEMLX(const QString &messagePath, const QString &destination,
                              const QStringList &foldersToExclude) = 0;
};
