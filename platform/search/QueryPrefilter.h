#pragma once
// What the store can do of a query itself, so that reading it is limited to candidates and, where
// it can, to the matching items without evaluating them:
// - FTS5 expressions that every matching item satisfies (the candidates);
// - a check over the store's folded columns that holds for exactly the matching items.
//
// A prefilter may let through items that do not match; the query then evaluates each candidate
// against its attributes. When the prefilter is exact (the expressions, with the check where
// there is one, hold for exactly the items that match), that evaluation is left out. Terms reach
// FTS5 only as quoted strings (FtsExpression), folded like the index's text; patterns reach the
// check only as bound pointers.

#include "QueryExpression.h"
#include "SearchStore.h"

namespace platform {

struct QueryPrefilter
{
    // Every row to visit matches all of these; none: every row in scope is a candidate.
    QList<SearchStore::Prefilter> filters;
    // Decides in the store which candidates match; none: the filters alone decide, or the
    // candidates are evaluated. It decides alone (Check::alone), so that the store may read by
    // it instead of filters that narrow little; where the filters are exact themselves
    // (Check::orPrefilters), it is applied only then.
    std::optional<SearchStore::Check> check;
    // The rows the filters and the check give are exactly the matching items.
    bool exact = false;

    static QueryPrefilter of(const QueryExpression &expression);
};

} // namespace platform
