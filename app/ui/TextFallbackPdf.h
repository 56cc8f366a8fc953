#pragma once
// The text-based fallback PDF: when the renderer fails on a message by itself, Quillmoor writes
// one page holding the raw text of the message file at the path where the renderer would have
// put the message's PDF (TextFallbackPlace tells where, and how it is known again). Drawn with a
// text view, so on the main thread.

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
    //   NotMade: the message is excluded or never archived, or its own PDF is there already (an
    //            entry at the path that records this message, records none, or is no regular
    //            file is left untouched). A PDF of another message makes it take the next name.
    //   Failed:  the message file cannot be read or holds no text to show, or the PDF cannot be
    //            written, stamped with its message file or put in place; nothing is left behind.
    // The page is printed into a hidden part file beside its place, records its message file,
    // and is renamed into place, never over a file that took the name meanwhile. Only as much of
    // the message is read as the page can show. Main thread only.
    FallbackOutcome writeEMLX(const QString &messagePath, const QString &destination,
                              const QStringList &foldersToExclude) override;

    // The date that names and places the fallback PDF: the message file's creation date, else
    // its modification time, else 1 January 2001 00:00:00 UTC.
    static QDateTime messageFileDate(const QString &messagePath);

    // The 500 x 750 point view holds the text.
    static constexpr int kViewWidth = 500;
    static constexpr int kViewHeight = 750;
    // Bytes of the message read at first: many times what fills the page with ordinary text.
    // Text that does not fill it (characters that take no room) is read further, a larger piece
    // at a time, up to kMostRead bytes.
    static constexpr qint64 kFirstRead = qint64(64) << 10;
    static constexpr qint64 kMostRead = qint64(4) << 20;
};
