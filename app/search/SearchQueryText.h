#pragma once
// The query text of a search window's three search fields, and the folder it searches.
//
// Each field's text is split into terms: words separated by blanks, phrases in double quotes,
// and a term ending in a colon joined with the term after it ("from: bob" is one term). Every
// term becomes one clause of its field's template; the clauses of all fields are joined with
// " && ", subject first, then e-mail address, then everywhere, so a PDF must match every term.
// Terms go into the templates as typed: wildcards and backslashes in them keep their meaning in
// the query language, and a text that then does not parse makes no query.

#include "SearchRequest.h"

#include <QString>
#include <QStringList>

class SearchQueryText
{
public:
    SearchQueryText() = default;
    // The query text of a search.
    explicit SearchQueryText(const SearchRequest &request) : m_request(request) {}

    // The text without white space and line breaks at either end (Unicode space separators, tab,
    // line feed, vertical tab, form feed, carriage return, next line, line and paragraph separators).
    static QString trimWhiteStuff(const QString &text);
    // The terms of a field's text, in order.
    static QStringList readSpaceAndQuoteDelimitedStringIntoArray(const QString &text);

    void setSubjectSearch(const QString &text) { m_request.subjectSearch = text; }
    void setEmailAddressSearch(const QString &text) { m_request.emailAddressSearch = text; }
    void setEverywhereSearch(const QString &text) { m_request.everywhereSearch = text; }
    // The search folder (an absolute folder path), or an empty text when there is none.
    void setPathConstraint(const QString &folder) { m_request.pathConstraint = folder; }

    // The query text built so far, extended by the clauses of one field (unchanged when the field
    // yields no term).
    QString addSubjectSearch(const QString &query) const;
    QString addEmailSearch(const QString &query) const;
    QString addAllSearch(const QString &query) const;

    // The query text of the three fields; empty when no field yields a term.
    QString currentQueryString() const;
    // The folders the query searches: the search folder alone (none while there is none).
    QStringList currentSearchDirectories() const;

private:
    SearchRequest m_request;
};
