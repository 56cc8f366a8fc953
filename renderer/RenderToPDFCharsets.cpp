// Character sets of a message's HTML file.
#include "RenderToPDF.h"

#include "MailMessage.h"
#include "TextEncoding.h"

quint32 RenderToPDF::stringEncodingFromInternetCharset(const QString &)
{
    return platform::Encoding::UTF8;
}

bool RenderToPDF::stringHasCharacterSetEncoded(const QString &) const
{
    return false;
}

void RenderToPDF::setHTMLCharacterSetToUTF8(QString &) const
{
}
