#pragma once
// Character sets of a message's HTML page: the encoding of a character-set name, whether the
// page declares its character set, and the rewrite of that declaration to UTF-8.

#include "TextEncoding.h"

#include <QString>

class PageCharsets
{
public:
    // The encoding (see platform/mail/TextEncoding.h; values named below) for an internet
    // character-set name: empty gives UTF-8 (4); the lower-cased name is matched exactly
    // against a fixed table of common names; any other name goes to the IANA name lookup, and
    // a name it does not know gives Windows Latin 1 (12). Never fails.
    static platform::StringEncoding stringEncodingFromInternetCharset(const QString &charset);

    // Whether the HTML text declares its character set in its head: a "charset=" or
    // "encoding=" (any case) whose first occurrence begins before the first "</head>".
    static bool stringHasCharacterSetEncoded(const QString &html);

    // Rewrites the HTML's character-set declarations (XML declaration, meta elements of the
    // head; see platform/mail/HtmlCharset.h) to "utf-8", in place. Leaves a text that
    // stringHasCharacterSetEncoded finds no declaration in unchanged.
    static void setHTMLCharacterSetToUTF8(QString &html);
};
