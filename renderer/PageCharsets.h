#pragma once
// Character sets of a message's HTML page: the encoding of a character-set name, whether the
// page declares its character set, and the rewrite of that declaration to UTF-8.

#include "RenderedMessage.h"

#include <QString>

class PageCharsets
{
public:
    explicit PageCharsets(const RenderedMessage &message) : m_(message) {}

    // The encoding (a platform::StringEncoding value, see platform/mail/TextEncoding.h) for an
    // internet character-set name: empty gives UTF-8 (4); the lower-cased name is matched
    // exactly against a fixed table of common names; any other name goes to the IANA name
    // lookup, and a name it does not know gives Windows Latin 1 (12). Never fails.
    static quint32 stringEncodingFromInternetCharset(const QString &charset);

    // Whether the HTML text declares its character set in its head: a "charset=" or
    // "encoding=" (any case) whose first occurrence begins before the first "</head>".
    bool stringHasCharacterSetEncoded(const QString &html) const;

    // Rewrites the HTML's character-set declaration to "utf-8", in place: the first
    // occurrence of the message's character-set name (email's charsetName, any case), else
    // the value after the first "charset=" or "encoding=" when it can be delimited. Leaves
    // a text without a declaration in its head unchanged.
    void setHTMLCharacterSetToUTF8(QString &html) const;

private:
    const RenderedMessage &m_;
};
