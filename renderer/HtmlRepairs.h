#pragma once
// Edits of a message's HTML as plain text, without a parser: tags are found by their text.

#include <QString>

class HtmlRepairs
{
public:
    // The index just after the ">" that closes the first occurrence of tag in html
    // (case-sensitive), or -1.
    static qsizetype indexOfEndOfFirst(const QString &tag, const QString &html);

    // Where to insert just after the opening html, head or body tag: the tag is looked for in
    // all lower case, then in all upper case. kTagNotFound when neither occurs.
    static constexpr qsizetype kTagNotFound = -1;
    static qsizetype endOfHtmlTag(const QString &html);
    static qsizetype endOfHeadTag(const QString &html);
    static qsizetype endOfBodyTag(const QString &html);

    // End tags that close what a message's HTML left open (links, font and other formatting
    // elements, spans, divisions, lists, tables), so that what follows stands at the level of
    // the body. End tags of elements that are not open are ignored by the HTML parser.
    static QString closingTagsForOpenElements();

    // Removes up to 10 base tags (each closing within 250 characters) unless one points to an
    // "http:" address.
    static void removeBaseRefXMSGTag(QString &html);

    // Turns up to 100 of Apple Mail's attachment objects into img elements.
    static void hackImageObjectsToImages2(QString &html);

    // Copies every picture of imageFolder whose name holds a double quote to a name with
    // blanks instead, and points the page's references at the copy.
    static void fixBadCharactersInImageFileNames(QString &html, const QString &imageFolder);
};
