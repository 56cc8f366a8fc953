#pragma once
// Where the text-based PDF of a message file lies, and how it is known again. Quillmoor writes
// one when the renderer fails on a message by itself; vantorel removes it once it has written the
// message's own PDF. Both programs go by this one description.
//
// The text-based PDF lies at the archived path of its message file under the run's destination
// (mirrored mailbox folders, then date folders), named by the Subject of the file's head (else
// the file's name) and dated by the file's birth time (else its modification time, else 1 January
// 2001 UTC). When a PDF of another message has that name, it takes the next free one ("<name>
// 1.pdf", "<name> 2.pdf", ...). It records the message file it was made from as every PDF of the
// archive does (MessageSource), and that it is the text-based one.

#include "MessageSource.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

class TextFallbackPlace
{
public:
    TextFallbackPlace() = delete;

    // The attribute (below "user.") that marks a PDF as the text-based one of its message.
    static constexpr const char *kTextBasedAttribute = MessageSource::kTextBasedAttribute;
    // Numbered names tried after the first one.
    static constexpr int kMostNumberedNames = 1000;

    // The subject that names it: the Subject value in the head of the message file (its first
    // bytes), without the carriage return of a CR LF line end; else the file's name.
    static QString subjectOf(const QString &messagePath, const QByteArray &head);
    // The date that names and places it.
    static QDateTime dateOf(const QString &messagePath);
    // Its first name under destination; none when the message is not archived (excluded, or in
    // a folder that is never archived).
    static std::optional<QString> pathFor(const QString &messagePath, const QByteArray &head,
                                          const QString &destination, const QStringList &foldersToExclude,
                                          bool windowsFriendly);
    // Name n of a PDF path: the path itself for 0, else "<name> n.pdf".
    static QString numberedPath(const QString &path, int n);

    // Records on the file at pdf that it is the text-based PDF made from source's message file;
    // 0, or the errno of the failure.
    static int recordOn(const QString &pdf, const MessageSource &source);
    // Whether the entry at pdf is a regular file that records being the text-based PDF of the
    // message file at messagePath.
    static bool isTextBasedPdfOf(const QString &pdf, const QString &messagePath);
    // Removes the text-based PDFs of the message file at messagePath under destination, under
    // any of its names (Windows-friendly or not); PDFs of other messages are left alone. Answers
    // the paths removed.
    static QStringList removeTextBasedPdfsOf(const QString &messagePath, const QString &destination,
                                             const QStringList &foldersToExclude);

    // Bytes of the head that subjectOf() looks at.
    static constexpr qint64 kHeadBytes = 4096;
};

} // namespace platform
