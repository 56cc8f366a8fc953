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

    // Breaks the words of the text that are too long to lay out: in every run of more than
    // kLongWord characters without a blank (in text, not in tags, comments, scripts, style
    // sheets and the like, never inside a character reference or a surrogate pair) a <wbr> every
    // kWrapEvery characters lets the line wrap, and a <br> every kMostUnbroken characters ends it
    // where nothing may wrap (pre-formatted text). A run of more than kMostShown characters (a
    // base64 body that lost its line breaks, bytes that are no text) shows its first kMostShown
    // characters and then says how many more it holds. The engine takes minutes and gigabytes
    // to lay out a word of hundreds of kilobytes; damaged mail holds such lines. Answers how
    // many runs were broken.
    static constexpr qsizetype kLongWord = 1000;
    static constexpr qsizetype kWrapEvery = 64;
    static constexpr qsizetype kMostUnbroken = 4096;
    static constexpr qsizetype kMostShown = 65536;
    static int breakLongWords(QString &html);
};
