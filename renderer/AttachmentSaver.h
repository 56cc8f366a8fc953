#pragma once
// Saves a message's attachments into the attachment folder beside its PDF and repairs the empty
// files that a partly downloaded message of the mail store leaves: from the part files beside
// the message, then from the store's attachments folder.

#include "RenderedMessage.h"

#include <QString>
#include <QStringList>

class AttachmentSaver
{
public:
    explicit AttachmentSaver(RenderedMessage &message) : m_(message) {}

    // Saves the message's attachments into the attachment folder (made only when there is at
    // least one), fills files that come out empty from the part files beside a partial message
    // and from the mail store's attachments folder, and writes "Could be missing/corrupt
    // attachments for : <PDF path>" to standard output when files stay empty. Records the
    // saved files in the message's savedAttachmentFiles. Runs before the page is made, so that
    // the page shows the repaired files.
    void writeAttachments();

    // The PDF path without its extension, followed by " (attachments)".
    QString attachmentFolder() const;

    // One file-list line for every file and folder below the attachment folder.
    void writeAttachmentInfoToRecordingFile() const;

    // Whether a direct entry of the folder (hidden ones included) reports a size of 0.
    bool checkForZeroLengthFiles(const QString &folder) const;

    // Fills the empty files of the attachment folder from the message's part files. A single
    // leftover part goes into the only attachment while that one's file is still empty; other
    // leftovers become "Unknown <k>" files.
    void repairPartialEMLXAttachments(const QString &folder) const;

    // The message's part files that exist: base.i.emlxpart and base.i.j.emlxpart for i, j from
    // 1 to 9 in that order, where base is the message path without its last two extensions.
    QStringList emlxparts() const;

    // Fills one empty file with the part that fits its attachment's announced size
    // ("X-Apple-Content-Length"); the attachment is the one whose saved name is the file's
    // (compared in composed form, NFC).
    void repairAttachmentFromPartial(const QString &path, QStringList &partsLeft) const;

    // Decodes the best-fitting part of partsLeft into path and takes it off the list: the first
    // part when attachmentSize is 0, otherwise the one with the lowest (a - s) / s below 1e7.
    void writeAttachmentFromPart(const QString &path, qint64 attachmentSize, QStringList &partsLeft) const;

    // Writes a part file's body to toPath: base64-decoded when the file is UTF-8 text in
    // base64, else quoted-printable decoded. Nothing is written when neither works.
    void extractData(const QString &partPath, const QString &toPath) const;

    // Fills empty files with same-named files found below the mail store's attachments folder
    // of the message (names compared in composed form, NFC), and copies everything found there
    // into folder/"recovered".
    void attemptLastDitchRepairForZeroLengthFiles(const QString &folder) const;

    // The mail store's attachments folder of the message: its path with every "/Messages/"
    // replaced by "/Attachments/", without its last two extensions.
    QString storeAttachmentsFolder() const;

private:
    RenderedMessage &m_;
};
