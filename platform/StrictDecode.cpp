#include "StrictDecode.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>

namespace platform {

std::optional<QString> decodeStrict(const QByteArray &bytes, const char *icuName)
{
    if (!icuName)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, void (*)(UConverter *)> conv(ucnv_open(icuName, &status), ucnv_close);
    if (U_FAILURE(status) || !conv)
        return std::nullopt;
    // Stop at the first byte sequence that is illegal or that the encoding leaves undefined.
    ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    if (bytes.isEmpty())
        return QString(QLatin1String(""));

    // No single byte becomes more than two UTF-16 units in any encoding ICU knows.
    QString out(bytes.size() * 2 + 2, Qt::Uninitialized);
    UChar *target = reinterpret_cast<UChar *>(out.data());
    UChar *const start = target;
    const char *source = bytes.constData();
    ucnv_toUnicode(conv.get(), &target, start + out.size(), &source, source + bytes.size(),
                   nullptr, /*flush=*/true, &status);
    if (U_FAILURE(status) || source != bytes.constData() + bytes.size())
        return std::nullopt;
    out.truncate(int(target - start));
    return out;
}

} // namespace platform
