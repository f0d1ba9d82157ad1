// SQLite's side of a listing: its planner's hints and its search (the
// hooks of db/backend.h), the query plans of a listing's statements, and
// the listing functions of db/db.h.
#include <string_view>

#include "db/internal.h"
#include "db/listing.h"
#include "db/operations.h"
#include "db/search_index.h"
#include "db/sqlite_backend.h"

namespace kivo::db {
namespace {

// A tag or project with at least this many members is large: a page of
// its listing is found sooner by walking the listing than by sorting them.
constexpr int64_t kManyMembers = 10000;

// A category or liked filter with at least this many rows is large: sorting
// them costs more than walking an order's index, which at worst reads every
// entry (about half a second at a million) when the order puts the
// filter's rows late, as names of one category may be.
constexpr int64_t kManyRows = 50000;

// Whether the count of at most limit rows that sql (its "?" value, then
// limit) gives reaches limit. "count members: %w".
Result<bool> Reaches(Conn& c, std::string_view sql, Value value, int64_t limit) {
  auto st = PrepareValues(c, "count members", sql, {std::move(value), limit});
  if (!st) return Fail(std::move(st.error()));
  auto row = st->Step();
  if (!row) return Fail(std::move(row.error()).Wrap("count members"));
  int64_t members = 0;
  if (!*row || !st->Scan(members)) return Fail("count members: no count");
  return members >= limit;
}

// Whether every tag or project filter of q has kManyMembers members or
// more (false when q has neither). Counts at most kManyMembers index rows
// of each.
Result<bool> OnlyLargeMemberFilters(Conn& c, const AssetQuery& q) {
  if (q.tag.empty() && q.project_id.empty()) return false;
  if (!q.tag.empty()) {
    auto l = Reaches(c,
                     "SELECT count(*) FROM (SELECT 1 FROM tags t JOIN asset_tags at "
                     "ON at.tag_id = t.id WHERE t.name = ? LIMIT ?)",
                     q.tag, kManyMembers);
    if (!l || !*l) return l;
  }
  if (!q.project_id.empty()) {
    return Reaches(c,
                   "SELECT count(*) FROM (SELECT 1 FROM asset_projects WHERE project_id = ? "
                   "LIMIT ?)",
                   q.project_id, kManyMembers);
  }
  return true;
}

// Whether a read in q's order should walk the order's index and check its
// category and liked filters there (ListingPlan::walk_order): the order is
// by name or size, or by rating without a liked filter (whose index is the
// order's own); q has a category or liked filter, and every one it has
// matches kManyRows rows or more, so the walk costs less than sorting
// them. A compact index walks only the name and size indexes, which hold
// the category, and only without a liked filter; a whole listing never
// walks: a walk that looks up every row in the order's scattered sequence
// costs more than the sort. Counts at most kManyRows index rows of each
// filter.
Result<bool> WalkOrder(Conn& c, const AssetQuery& q, ListingRead read) {
  const bool covered = q.order == ListOrder::kName || q.order == ListOrder::kSize;
  if (read == ListingRead::kWhole || (q.category.empty() && !q.liked)) return false;
  if (read == ListingRead::kIndex && (!covered || q.liked)) return false;
  if (!covered && (q.order != ListOrder::kRating || q.liked)) return false;
  if (!q.category.empty()) {
    auto l = Reaches(c, "SELECT count(*) FROM (SELECT 1 FROM assets WHERE category = ? LIMIT ?)",
                     q.category, kManyRows);
    if (!l || !*l) return l;
  }
  if (q.liked) {
    return Reaches(c, "SELECT count(*) FROM (SELECT 1 FROM assets WHERE liked = ? LIMIT ?)",
                   *q.liked, kManyRows);
  }
  return true;
}

// The query plan of each statement of sqls: the detail lines of EXPLAIN
// QUERY PLAN, one per line. Failures are wrapped with context.
Result<std::vector<std::string>> Explain(DB& db, const std::vector<std::string>& sqls,
                                         std::string_view context) {
  Conn c = LockReader(db);
  std::vector<std::string> plans;
  for (const std::string& sql : sqls) {
    // The plan does not depend on the values, so none are bound.
    auto st = Statement::Prepare(c.get(), "EXPLAIN QUERY PLAN " +
                                              Sql(sql, Dialect::kSqlite).For(Dialect::kSqlite));
    if (!st) return Fail(std::move(st.error()).Wrap(context));
    auto lines = ReadAll<std::string>(*st, "scan plan", [](Statement& row, std::string& line) {
      int64_t id = 0, parent = 0, unused = 0;
      return row.Scan(id, parent, unused, line);
    });
    if (!lines) return Fail(std::move(lines.error()).Wrap(context));
    std::string plan;
    for (const std::string& line : *lines) plan += line + "\n";
    plans.push_back(std::move(plan));
  }
  return plans;
}

}  // namespace

// The search goes through the index only where the index is selective
// (IndexIsSelective), so a broad search walks the listing's order instead
// of gathering every candidate first. A page of large tags or projects
// walks the listing too, and so may a large category or liked filter in
// another order than newest first.
Result<ListingPlan> SqliteSession::PlanListing(const AssetQuery& q, ListingRead read) {
  ListingPlan plan;
  if (q.order != ListOrder::kNewest && q.order != ListOrder::kOldest) {
    auto walk = WalkOrder(*conn_, q, read);
    if (!walk) return Fail(std::move(walk.error()));
    plan.walk_order = *walk;
  }
  if (const std::string match = SearchIndexQuery(q.search); !match.empty()) {
    auto selective = IndexIsSelective(*conn_, match);
    if (!selective) return Fail(std::move(selective.error()));
    plan.search_index = *selective;
  }
  if (read == ListingRead::kPage) {
    auto large = OnlyLargeMemberFilters(*conn_, q);
    if (!large) return Fail(std::move(large.error()));
    plan.walk_listing = *large;
  }
  return plan;
}

void SqliteSession::AddSearch(const std::string& search, const ListingPlan& plan,
                              std::vector<std::string>& conds, std::vector<Value>& values) {
  // The index gives a superset of the rows that LIKE matches (note 3 of
  // db/search_index.h), so LIKE alone decides, over those rows only.
  if (std::string match = plan.search_index ? SearchIndexQuery(search) : ""; !match.empty()) {
    conds.push_back("a.rowid IN (SELECT rowid FROM assets_fts(?))");
    values.emplace_back(std::move(match));
  }
  // Not escaped: "%" and "_" in the search text act as wildcards.
  conds.push_back("(a.original_name LIKE ? OR a.description LIKE ?)");
  std::string pattern = "%" + search + "%";
  values.emplace_back(pattern);
  values.emplace_back(std::move(pattern));
}

Result<AssetCursor> OpenAssetList(DB& db, const AssetQuery& query, const ListPage& page) {
  SqliteBackend b(db);
  return ops::OpenAssetList(b, query, page);
}

Result<AssetCursor> OpenAssetsByID(DB& db, std::vector<std::string> ids) {
  SqliteBackend b(db);
  return ops::OpenAssetsByID(b, std::move(ids));
}

Result<std::optional<std::vector<models::Asset>>> ListAssets(DB& db, const AssetQuery& query) {
  SqliteBackend b(db);
  return ops::ListAssets(b, query);
}

Status ReadAssetIndex(DB& db, const AssetQuery& query, AssetIndexVisitor& visitor,
                      size_t scan_memberships_from) {
  SqliteBackend b(db);
  return ops::ReadAssetIndex(b, query, visitor, scan_memberships_from);
}

Result<std::vector<std::string>> ExplainAssetList(DB& db, const AssetQuery& query,
                                                  const ListPage& page) {
  std::vector<std::string> sqls;
  {
    // Released before Explain takes a reader of its own (note 4 of db.h).
    SqliteSession s(db, false);
    auto made = listing::FilterFor(s, query, page.limit ? ListingRead::kPage : ListingRead::kWhole);
    if (!made) return Fail(std::move(made.error()).Wrap("explain listing"));
    listing::Filter filter = std::move(*made);
    if (page.after) {
      if (page.after->order != query.order) {
        return Fail("explain listing: the position is of another order");
      }
      listing::AddBound(s, filter, listing::Bound::kAfter, *page.after);
    }
    if (page.limit) {
      sqls.push_back(listing::PageEndSQL(filter));
      ListPosition end;  // as a full page has it; the plan does not depend on its values
      end.order = query.order;
      listing::AddBound(s, filter, listing::Bound::kUpTo, end);
    }
    sqls.push_back(listing::AssetsSQL(filter));
    for (std::string& sql : listing::ListSQLs(filter)) sqls.push_back(std::move(sql));
  }
  return Explain(db, sqls, "explain listing");
}

Result<std::vector<std::string>> ExplainAssetIndex(DB& db, const AssetQuery& query) {
  std::vector<std::string> sqls;
  {
    SqliteSession s(db, false);
    const listing::Filter filter = listing::MakeFilter(s, query, ListingPlan{});
    sqls = {listing::IndexAssetsSQL(filter), listing::IndexMembersSQL(filter)};
  }
  return Explain(db, sqls, "explain asset index");
}

}  // namespace kivo::db
