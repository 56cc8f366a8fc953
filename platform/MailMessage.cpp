/*
 * Implements the message reader with fixed results. Every accessor returns an empty string,
 * nullopt or zero, readerDate gives 2001-01-01 at midnight UTC, and loadFromFile,
 * writeHTMLWithParts and saveAttachments all return false. The only state is the replaceExisting
 * flag in Impl, which setReplaceExisting sets and loadFromFile resets to true; no other method
 * reads it.
 */
#include "MailMessage.h"

#include <QTimeZone>

struct MailMessage::Impl
{
    // Starts true, so a new message replaces existing files unless setReplaceExisting(false) is
    // called after the last loadFromFile.
    bool replaceExisting = true;
};

MailMessage::MailMessage() : d(std::make_unique<Impl>()) {}
MailMessage::~MailMessage() = default;

// Loading always reports failure, and it resets the flag even though the path is ignored.
bool MailMessage::loadFromFile(const QString &) { d->replaceExisting = true; return false; }
QString MailMessage::subjectText() const { return QString(); }
QString MailMessage::senderText() const { return QString(); }
QString MailMessage::senderName() const { return QString(); }
QString MailMessage::senderAddress() const { return QString(); }
int MailMessage::toCount() const { return 0; }
std::optional<QString> MailMessage::toRecipientAt(int) const { return std::nullopt; }
QString MailMessage::toAddressAt(int) const { return QString(); }
std::optional<QString> MailMessage::ccRecipientAt(int) const { return std::nullopt; }
std::optional<QString> MailMessage::bccRecipientAt(int) const { return std::nullopt; }
std::optional<QString> MailMessage::headerFieldValue(const QString &) const { return std::nullopt; }
// The result is the same fixed UTC moment whatever was loaded.
QDateTime MailMessage::readerDate() const { return QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC); }
QString MailMessage::charsetName() const { return QString(); }
bool MailMessage::hasHTMLPart() const { return false; }
std::optional<QString> MailMessage::plainTextBody() const { return std::nullopt; }
std::optional<MimePart> MailMessage::mimeTree() const { return std::nullopt; }
bool MailMessage::writeHTMLWithParts(const QString &, const QString &, const QString &) const { return false; }
int MailMessage::attachmentCount() const { return 0; }
std::optional<QString> MailMessage::attachmentFileName(int) const { return std::nullopt; }
qint64 MailMessage::attachmentSize(int) const { return 0; }
std::optional<QString> MailMessage::attachmentHeader(int, const QString &) const { return std::nullopt; }
void MailMessage::setReplaceExisting(bool replace) { d->replaceExisting = replace; }
bool MailMessage::saveAttachments(const QString &) { return false; }
