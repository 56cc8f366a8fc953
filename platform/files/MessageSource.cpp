/*
 * Builds, stores and compares the source of a PDF as two user attributes. of() cleans the path and
 * hashes the bytes with SHA-256 as hexadecimal. recordedOn reads both attributes back, and
 * recordOn writes the path first and the digest second.
 */
#include "MessageSource.h"

#include "ExtendedAttributes.h"

#include <QCryptographicHash>
#include <QDir>

namespace platform {

namespace {

// A path is at most this long; a digest far shorter.
constexpr qsizetype kMaxValue = 8192;

QString cleaned(const QString &path)
{
    // An empty path stays empty, so isSameMessage treats it as unknown.
    return path.isEmpty() ? QString() : QDir::cleanPath(path);
}

} // namespace

MessageSource MessageSource::of(const QString &messageFile, const QByteArray &bytes)
{
    return {cleaned(messageFile), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()};
}

std::optional<MessageSource> MessageSource::recordedOn(const QString &path)
{
    const std::optional<QByteArray> file =
        ExtendedAttributes::get(path, ExtendedAttributes::systemName(QLatin1String(kFileAttribute)), kMaxValue);
    const std::optional<QByteArray> digest =
        ExtendedAttributes::get(path, ExtendedAttributes::systemName(QLatin1String(kDigestAttribute)), kMaxValue);
    // One attribute alone is enough; the other then reads as empty.
    if (!file && !digest)
        return std::nullopt;
    return MessageSource{cleaned(QString::fromUtf8(file.value_or(QByteArray()))), digest.value_or(QByteArray())};
}

bool MessageSource::isMarkedTextBased(const QString &path)
{
    // Only the presence of the attribute counts; its value is not looked at.
    return ExtendedAttributes::get(path, ExtendedAttributes::systemName(QLatin1String(kTextBasedAttribute)), 16).has_value();
}

int MessageSource::recordOn(const QString &path) const
{
    // When the path cannot be written, the digest is not written either. When the digest fails,
    // the path attribute stays on the file.
    if (const int error = ExtendedAttributes::set(path, ExtendedAttributes::systemName(QLatin1String(kFileAttribute)),
                                                  messageFile.toUtf8()))
        return error;
    return ExtendedAttributes::set(path, ExtendedAttributes::systemName(QLatin1String(kDigestAttribute)), digest);
}

bool MessageSource::isSameMessage(const MessageSource &other) const
{
    // Empty fields never match. Two sources with different paths but the same digest count as the
    // same message.
    return (!messageFile.isEmpty() && messageFile == other.messageFile)
        || (!digest.isEmpty() && digest == other.digest);
}

} // namespace platform
