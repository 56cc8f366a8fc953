/*
 * Whatever the input, parsing returns no value and both encoders return an empty byte array.
 */
#include "PropertyList.h"

namespace platform {

std::optional<QVariant> plistFromData(const QByteArray &, PlistFormat *)
{
    return std::nullopt;
}

QByteArray plistToBinary(const QVariant &)
{
    return {};
}

QByteArray plistToXml(const QVariant &)
{
    return {};
}

} // namespace platform
