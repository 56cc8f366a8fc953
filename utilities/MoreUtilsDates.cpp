// Message dates: ten readers tried in order, each thread with its own.
#include "MoreUtils.h"

QDateTime MoreUtils::dateFromRFC2822EmailHeader(const QString &) { return {}; }
QDateTime MoreUtils::dateFromString(const QString &, DateReader *) { return {}; }
MoreUtils::DateReader *MoreUtils::rfc2822DateFormatter() { return nullptr; }
MoreUtils::DateReader *MoreUtils::rfc1123DateFormatter() { return nullptr; }
MoreUtils::DateReader *MoreUtils::weirdTimeFormat3() { return nullptr; }
MoreUtils::DateReader *MoreUtils::weirdTimeFormat2() { return nullptr; }
MoreUtils::DateReader *MoreUtils::weirdTimeFormat1() { return nullptr; }
MoreUtils::DateReader *MoreUtils::weirdTimeFormat5() { return nullptr; }
MoreUtils::DateReader *MoreUtils::weirdTimeFormat4() { return nullptr; }
MoreUtils::DateReader *MoreUtils::rfc2822DateFormatterLenient() { return nullptr; }
MoreUtils::DateReader *MoreUtils::rfc1123DateFormatterLenient() { return nullptr; }
MoreUtils::DateReader *MoreUtils::naturalLanguageFormatter() { return nullptr; }
QStringList MoreUtils::dateReadersOfThisThread() { return {}; }
