#include "StrictDecode.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <cstring>
#include <memory>

namespace platform {

namespace {

// ICU maps the bytes that a Windows code page leaves undefined (0x81, 0x83, 0x88, 0x90 and
// 0x98 in Windows-1250) to the C1 control characters; those code pages hold no C1 controls,
// so such a character means an undefined byte.
bool isWindowsSingleByteCodePage(UConverter *conv, const char *icuName)
{
    if (ucnv_getType(conv) != UCNV_SBCS)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    const char *windowsName = ucnv_getStandardName(icuName, "WINDOWS", &status);
    if (U_FAILURE(status) || !windowsName)
        return false;
    // The ANSI code pages 1250 to 1258 and 874 (ISO 8859 parts have Windows numbers too, and
    // do hold the C1 controls).
    return (std::strncmp(windowsName, "windows-125", 11) == 0 && std::strlen(windowsName) == 12)
        || std::strcmp(windowsName, "windows-874") == 0;
}

} // namespace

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
    // A UTF-8 byte order mark says nothing about the text and is no part of it (ICU keeps it
    // as U+FEFF; the numbered decoder and the platform drop it).
    if (ucnv_getType(conv.get()) == UCNV_UTF8 && bytes.startsWith("\xEF\xBB\xBF"))
        out.remove(0, 1);
    if (isWindowsSingleByteCodePage(conv.get(), icuName))
        for (const QChar c : std::as_const(out))
            if (c.unicode() >= 0x80 && c.unicode() <= 0x9F)
                return std::nullopt;
    return out;
}

} // namespace platform
