#pragma once
// One search of a search window: the texts of its three search fields and the folder it searches
// in. The window's history keeps these, and the query is built from one.

#include <QString>

struct SearchRequest
{
    QString subjectSearch;
    QString emailAddressSearch;
    QString everywhereSearch;
    // The search folder: an absolute folder path; empty while there is none.
    QString pathConstraint;

    friend bool operator==(const SearchRequest &, const SearchRequest &) = default;
};
