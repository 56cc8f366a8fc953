#pragma once
// The text-based fallback PDF: when the renderer fails on a message by itself, Quillmoor writes
// one page holding the raw text of the message file at the path where the renderer would have
// put the message's PDF. Drawn with a text view, so on the main thread.

#include "FallbackPdfWriter.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

class TextFallbackPdf : public FallbackPdfWriter
{
public:
    // Writes the fallback PDF of the message file at messagePath (".eml" or ".emlx") at its
    // archived path below destination, with foldersToExclude (tilde-expanded) as the excluded
    // folders; its name is Windows-friendly when the setting "MakeWindowsFriendlyFilenames" is.
    // Answers the PDF path computed for the message, also when an empty or unreadable message
    // left no PDF; empty when it stopped early: the message is excluded or never archived, or a
    // file already lies at that path (it is left untouched). Main thread only.
    QString writeEMLX(const QString &messagePath, const QString &destination,
                      const QStringList &foldersToExclude) override;

    // The date that names and places the fallback PDF: the message file's creation date, else
    // its modification time, else 1 January 2001 00:00:00 UTC.
    static QDateTime messageFileDate(const QString &messagePath);

    // The 500 x 750 point view holds the text.
    static constexpr int kViewWidth = 500;
    static constexpr int kViewHeight = 750;
};
