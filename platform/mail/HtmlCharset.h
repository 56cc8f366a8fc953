#pragma once
// The character-set declarations of an HTML page: where they stand, what they name, and their
// rewrite to another name (a page written anew in another encoding must say so, or it is read
// in the old one).
//
// A page declares its character set
// - in the XML declaration that may open it: <?xml version="1.0" encoding="..."?>;
// - in meta elements of its head, as a browser reads them: a charset attribute
//   (<meta charset="...">), or, in a meta element without one whose http-equiv is
//   Content-Type, the charset parameter of its content attribute
//   (<meta http-equiv="Content-Type" content="text/html; charset=...">).
// The head is the text before the first "</head" (any case); a page without one is searched in
// its first 8192 characters. Comments are passed over. Attribute values and the charset
// parameter may be double-quoted, single-quoted or bare; blanks around a name are not part of
// it. An empty name declares nothing.

#include <QList>
#include <QString>
#include <optional>

namespace platform {
namespace HtmlCharset {

// One declaration: the span of the character-set name in the page's text.
struct Declaration
{
    enum class Kind { XmlDeclaration, MetaCharset, MetaContentType };

    Kind kind = Kind::MetaCharset;
    qsizetype start = 0;  // where the name begins (UTF-16 units)
    qsizetype length = 0; // its length
    QString name;         // the name as written

    friend bool operator==(const Declaration &, const Declaration &) = default;
};

// Every declaration of the page, in the order of the text.
QList<Declaration> declarations(const QString &html);

// The declaration that says how the page is read: the XML declaration's when the page opens with
// one, else the first meta element's; none when the page declares nothing.
std::optional<Declaration> declaration(const QString &html);

// Replaces the name of every declaration of the page that names another set (compared without
// regard to case) by name, in place, so that the page declares nothing else. Returns the number
// of declarations rewritten (0: the page is unchanged).
int rewriteDeclarations(QString &html, const QString &name);

} // namespace HtmlCharset
} // namespace platform
