#pragma once
// Cutting an mbox file into one ".eml" file per message.
//
// Messages in an mbox file follow one another, each introduced by a line beginning with "From ".
// The file is memory-mapped, never read into memory; every split file is one contiguous slice
// of it: its message's "From " line, the message, and the line break before the next "From "
// line, unchanged (no line-ending conversion, no unquoting of quoted "From " lines).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

class MboxSplitter
{
public:
    MboxSplitter() = delete;

    // Splits the mbox file into the folder `into` (created with its parents), as
    // "<stem>_<i>.eml" for message i counted from 0; the stem is the current number of seconds
    // since 1 January 2001 UTC, with its fraction, the same for all files of one split. Answers
    // the paths written, in message order (a file that could not be written is listed all the
    // same); empty, with nothing created, when the file is no mbox: shorter than 6 bytes, not
    // beginning with "From ", unreadable, or 4 GiB and more (which goes to the system log).
    static QStringList createEmlFiles(const QString &mboxPath, const QString &into);

    // The line end of the data, from its first line break within the first 1000 bytes: "\n",
    // "\r\n" or "\r" (a carriage return as the window's last byte is "\r"); none without one.
    static std::optional<QByteArray> endOfLineForFileData(QByteArrayView data);

    // "From ???@???" when the data has at least 13 bytes and begins with those 12, else "From ".
    static QByteArray fromStringForFileData(QByteArrayView data);

    // The offsets at which the messages of the data begin: 0, then the first byte of every
    // "From " line that follows the separator (line end plus From text). A search resumes the
    // separator's length after a message start.
    // passedBytes, when given, hears now and then how far the search has come.
    static QList<qsizetype> messageStarts(QByteArrayView data, QByteArrayView endOfLine,
                                          QByteArrayView fromText,
                                          const std::function<void(qsizetype)> &passedBytes = {});

    // Files of this size and above are not split.
    static constexpr uint64_t kMaximumSize = uint64_t(1) << 32;
    // Bytes at the head of a file in which its line end is looked for.
    static constexpr qsizetype kEndOfLineWindow = 1000;
    // The bytes of the mapping read since its pages were last given back to the system.
    static constexpr qsizetype kReleaseStep = qsizetype(64) << 20;
};
