#pragma once
// Property lists over libplist: binary and XML property lists, and old-style (OpenStep) text
// read by our own parser, to and from QVariant.
//
// Types: dictionary <-> QVariantMap, array <-> QVariantList, string <-> QString,
// boolean <-> bool, integer <-> qint64, real <-> double, date <-> QDateTime (UTC),
// data <-> QByteArray. A keyed-archive UID reads as the map {"CF$UID": n}.
// When writing, QVariantHash, QStringList, QByteArrayList, the other integer types, float,
// QDate, and QVariant holding those are accepted too.

#include <QByteArray>
#include <QVariant>
#include <optional>

namespace platform {

enum class PlistFormat { Binary, Xml, OpenStep };

// The property list in data, in any of the three formats; none for bytes that are no property
// list. format, when given, receives the format found.
std::optional<QVariant> plistFromData(const QByteArray &data, PlistFormat *format = nullptr);

// The same for data that may be missing (none gives none): the reader of the renderer's job
// argument, after its base64 decoding.
std::optional<QVariant> propertyListFromData(const std::optional<QByteArray> &data);

// The binary ("bplist00") form of value; empty when value holds something that is no
// property-list type (an invalid QVariant, a QObject, a map with a null entry, ...).
QByteArray plistToBinary(const QVariant &value);

// The XML form of value; empty as above.
QByteArray plistToXml(const QVariant &value);

} // namespace platform
