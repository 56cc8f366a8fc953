#pragma once
// The text-based fallback PDF as the engine asks for it: when the renderer fails on a message by
// itself, one page of the message file's raw text is written at the path where the renderer
// would have put the message's PDF. The application gives the writer (it draws with a text
// view); a run without one makes no fallback PDF.

#include <QString>
#include <QStringList>

// What became of one fallback.
struct FallbackOutcome
{
    enum class Kind {
        Written,  // pdf holds the PDF written
        NotMade,  // stopped early: the message is not archived, or its PDF is there already
        Failed,   // no PDF could be made: reason says why (pdf: where it was to go, if known)
    };
    Kind kind = Kind::NotMade;
    QString pdf;
    QString reason;

    static FallbackOutcome written(const QString &pdf) { return {Kind::Written, pdf, {}}; }
    static FallbackOutcome notMade() { return {}; }
    static FallbackOutcome failed(const QString &pdf, const QString &reason) { return {Kind::Failed, pdf, reason}; }
};

class FallbackPdfWriter
{
public:
    virtual ~FallbackPdfWriter() = default;

    // Writes the fallback PDF of the message file at its archived path below destination (the
    // next free name when a PDF of another message has it), with foldersToExclude ("~"
    // expanded) excluded. Main thread.
    virtual FallbackOutcome writeEMLX(const QString &messagePath, const QString &destination,
                                      const QStringList &foldersToExclude) = 0;
};
