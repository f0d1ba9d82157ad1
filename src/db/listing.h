// The statements of a listing and of its compact index, the same for
// every backend (db/backend.h gives the hooks where they differ: the
// search, the bounds of positions PostgreSQL cannot compare as typed
// values, the planner's hints). Shared by the operations and by SQLite's
// query plans (ExplainAssetList, ExplainAssetIndex).
//
// A listing's four statements (the assets, and the tag, project and link
// rows of those assets) share its order (db/ordering.h) and walk it side by
// side, so that they can be merged as they go.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/backend.h"
#include "db/catalogue.h"

namespace kivo::db::listing {

// The assets a listing selects: "FROM assets a", the joins and the
// conditions, and the values of their "?" in order; and the listing's
// order. Assembled from fixed pieces only. The joins give at most one row
// per asset (a tag name and a project id each match one row of their
// asset), so no listing needs DISTINCT.
struct Filter {
  std::string from;                // "FROM assets a" and the filter's joins
  std::vector<std::string> conds;  // "AND"-joined
  std::vector<Value> args;
  ListOrder order = ListOrder::kNewest;
  Dialect dialect = Dialect::kSqlite;

  std::string FromWhere(std::string_view joins = "") const;
};

// The filter of q as plan walks it.
Filter MakeFilter(Session& s, const AssetQuery& q, const ListingPlan& plan);
// The filter of q for a read of a listing on s, planned by s.
Result<Filter> FilterFor(Session& s, const AssetQuery& q, ListingRead read);

enum class Bound { kAfter, kUpTo };
// Bounds f by p, a position of its order: the rows after p, or those up to
// and including it.
void AddBound(Session& s, Filter& f, Bound bound, const ListPosition& p);

// The statements: the end of a page (the key of its last row and of the
// row after it, "?" its offset), the assets, each list's rows, the compact
// index's assets and its memberships.
std::string PageEndSQL(const Filter& f);
std::string AssetsSQL(const Filter& f);
std::vector<std::string> ListSQLs(const Filter& f);
std::string IndexAssetsSQL(const Filter& f);
// The memberships in the listing's order, or in none (ordered false).
std::string IndexMembersSQL(const Filter& f, bool ordered = true);

}  // namespace kivo::db::listing
