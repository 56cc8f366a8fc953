#pragma once
// Readers of a message file's raw text, where the message reader is not involved: the text of a
// file's head or of the whole file, its header lines, and its Subject value. Every read tries
// UTF-8, then Windows-1250, then ASCII; the first that accepts the bytes wins.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace platform {

// The text of a file's first limit bytes up to the first zero byte (limit <= 0: the whole file);
// none when unreadable or no encoding accepts it.
std::optional<QString> stringFromFileHead(const QString &path, int32_t limit);
// stringFromFileHead split at line feeds; carriage returns stay in the lines.
std::optional<QStringList> headerLinesOfFile(const QString &path, int32_t limit);
// The rest of line after prefix when line begins with it (case-sensitive), else none.
std::optional<QString> headerLineContents(const QString &prefix, const QString &line);
// The raw value of the first "Subject: " ("SUBJECT: ", "subject: ") line in the first 4096 bytes
// of a message file, before the first empty line; none without one.
std::optional<QString> subjectFromHeaderOfEmail(const QString &path);

} // namespace platform
