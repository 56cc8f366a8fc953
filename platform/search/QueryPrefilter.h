#pragma once
// The store's full-text prefilter of a query: FTS5 expressions that every matching item
// satisfies, so that reading the store is limited to candidates instead of every row in scope.
//
// A prefilter may let through items that do not match; the query then evaluates each candidate
// against its attributes. When the prefilter is exact (the expressions hold for exactly the
// items that match), that evaluation is left out. Terms reach FTS5 only as quoted strings
// (FtsExpression), folded like the index's text.

#include "QueryExpression.h"
#include "SearchStore.h"

namespace platform {

struct QueryPrefilter
{
    // Every row to visit matches all of these; none: every row in scope is a candidate.
    QList<SearchStore::Prefilter> filters;
    // The rows the filters give are exactly the matching items.
    bool exact = false;

    static QueryPrefilter of(const QueryExpression &expression);
};

} // namespace platform
