#include <algorithm>
#include <cassert>
#include <string_view>

#include "db/internal.h"
#include "db/ordering.h"
#include "db/search_index.h"
#include "util/clock.h"

namespace kivo::db {
namespace {

// The fourteen columns of a row of `assets`, in the order ScanAsset reads.
Status ScanAsset(Statement& st, models::Asset& a) {
  return st.Scan(a.ID, a.Filename, a.OriginalName, a.MimeType, a.Category, a.Size, a.Description,
                 a.License, a.Source, a.Version, a.Liked, a.Thumbnail, a.CreatedAt, a.UpdatedAt);
}

// The select list of a listing, up to its FROM clause.
constexpr const char* kAssetColumns =
    "SELECT a.id, a.filename, a.original_name, a.mime_type, a.category, a.size, "
    "a.description, a.license, a.source, a.version, a.liked, a.thumbnail, "
    "a.created_at, a.updated_at\n";

// The assets a listing selects: "FROM assets a", the joins and the
// conditions, and the values of its "?" in order; and the listing's order.
// Assembled from fixed pieces only. The filter's joins give at most one
// row per asset (a tag name and a project id each match one row of their
// asset), so no listing needs DISTINCT.
struct AssetFilter {
  std::string from_where;
  std::vector<Value> args;
  ListOrder order = ListOrder::kNewest;
};

// How a filter is answered. A search goes through the search index, or is
// left to LIKE over the rows the listing walks anyway (kScan). A tag or
// project filter lets SQLite start from that tag's or project's members
// (sorting them into the listing's order), or, with walk_listing, keeps the
// assets in the listing's order as the outer loop and checks each one's
// membership: for a page of a large tag or project that stops after the
// page instead of sorting every member first. A category or liked filter
// likewise lets SQLite start from its index (in newest-first order, so the
// other orders sort its rows), or, with walk_order, is checked on the rows
// of the order's own index as it walks them.
enum class SearchPath { kIndex, kScan };
struct FilterPlan {
  SearchPath search = SearchPath::kIndex;
  bool walk_listing = false;
  bool walk_order = false;
};

AssetFilter MakeFilter(const AssetQuery& q, FilterPlan plan = {}) {
  AssetFilter f{"FROM assets a", {}, q.order};
  std::vector<std::string> conds;
  // CROSS JOIN keeps the tables before it as the outer loop.
  const std::string join = plan.walk_listing ? " CROSS JOIN " : " JOIN ";
  if (!q.tag.empty()) {
    f.from_where += join + "asset_tags ft ON ft.asset_id = a.id" + join +
                    "tags ftg ON ftg.id = ft.tag_id";
  }
  if (!q.project_id.empty()) f.from_where += join + "asset_projects fp ON fp.asset_id = a.id";
  if (!q.tag.empty()) {
    conds.push_back("ftg.name = ?");
    f.args.emplace_back(q.tag);
  }
  if (!q.project_id.empty()) {
    conds.push_back("fp.project_id = ?");
    f.args.emplace_back(q.project_id);
  }
  // A unary "+" keeps SQLite from answering the term with an index.
  const std::string column = plan.walk_order ? "+a." : "a.";
  if (!q.category.empty()) {
    conds.push_back(column + "category = ?");
    f.args.emplace_back(q.category);
  }
  if (q.liked) {
    conds.push_back(column + "liked = ?");
    f.args.emplace_back(*q.liked);
  }
  if (!q.search.empty()) {
    // The index gives a superset of the rows that LIKE matches (note 3 of
    // db/search_index.h), so LIKE alone decides, over those rows only.
    std::string match = plan.search == SearchPath::kIndex ? SearchIndexQuery(q.search) : "";
    if (!match.empty()) {
      conds.push_back("a.rowid IN (SELECT rowid FROM assets_fts(?))");
      f.args.emplace_back(std::move(match));
    }
    // Not escaped: "%" and "_" in the search text act as wildcards.
    conds.push_back("(a.original_name LIKE ? OR a.description LIKE ?)");
    std::string pattern = "%" + q.search + "%";
    f.args.emplace_back(pattern);
    f.args.emplace_back(std::move(pattern));
  }
  for (size_t i = 0; i < conds.size(); ++i) {
    f.from_where += i == 0 ? " WHERE " : " AND ";
    f.from_where += conds[i];
  }
  return f;
}

// A tag or project with at least this many members is large: a page of
// its listing is found sooner by walking the listing than by sorting them.
constexpr int64_t kManyMembers = 10000;

// Whether every tag or project filter of q has kManyMembers members or
// more (false when q has neither). Counts at most kManyMembers index rows
// of each. "count members: %w".
Result<bool> OnlyLargeMemberFilters(Conn& c, const AssetQuery& q) {
  auto large = [&](std::string_view sql, const std::string& value) -> Result<bool> {
    auto st = PrepareBound(c, "count members", sql, value, kManyMembers);
    if (!st) return Fail(std::move(st.error()));
    auto row = st->Step();
    if (!row) return Fail(std::move(row.error()).Wrap("count members"));
    int64_t members = 0;
    if (!*row || !st->Scan(members)) return Fail("count members: no count");
    return members >= kManyMembers;
  };
  if (q.tag.empty() && q.project_id.empty()) return false;
  if (!q.tag.empty()) {
    auto l = large("SELECT count(*) FROM (SELECT 1 FROM tags t JOIN asset_tags at "
                   "ON at.tag_id = t.id WHERE t.name = ? LIMIT ?)",
                   q.tag);
    if (!l || !*l) return l;
  }
  if (!q.project_id.empty()) {
    return large("SELECT count(*) FROM (SELECT 1 FROM asset_projects WHERE project_id = ? LIMIT ?)",
                 q.project_id);
  }
  return true;
}

// What a listing's statements read: all of it, a page, or the compact
// index.
enum class Read { kWhole, kPage, kIndex };

// A category or liked filter with at least this many rows is large: sorting
// them costs more than walking an order's index, which at worst reads every
// entry (about half a second at a million) when the order puts the
// filter's rows late, as names of one category may be.
constexpr int64_t kManyRows = 50000;

// Whether a read in q's order should walk the order's index and check its
// category and liked filters there (FilterPlan::walk_order): the order is
// by name or size, or by rating without a liked filter (whose index is the
// order's own); q has a category or liked filter, and every one it has
// matches kManyRows rows or more, so the walk costs less than sorting
// them. A compact index walks only the name and size indexes, which hold
// the category, and only without a liked filter; a whole listing never
// walks: a walk that looks up every row in the order's scattered sequence
// costs more than the sort. Counts at most kManyRows index rows of each
// filter. "count members: %w".
Result<bool> WalkOrder(Conn& c, const AssetQuery& q, Read read) {
  const bool covered = q.order == ListOrder::kName || q.order == ListOrder::kSize;
  if (read == Read::kWhole || (q.category.empty() && !q.liked)) return false;
  if (read == Read::kIndex && (!covered || q.liked)) return false;
  if (!covered && (q.order != ListOrder::kRating || q.liked)) return false;
  auto large = [&](std::string_view sql, Value value) -> Result<bool> {
    auto st = PrepareValues(c, "count members", sql, {std::move(value), kManyRows});
    if (!st) return Fail(std::move(st.error()));
    auto row = st->Step();
    if (!row) return Fail(std::move(row.error()).Wrap("count members"));
    int64_t members = 0;
    if (!*row || !st->Scan(members)) return Fail("count members: no count");
    return members >= kManyRows;
  };
  if (!q.category.empty()) {
    auto l = large("SELECT count(*) FROM (SELECT 1 FROM assets WHERE category = ? LIMIT ?)",
                   q.category);
    if (!l || !*l) return l;
  }
  if (q.liked) {
    return large("SELECT count(*) FROM (SELECT 1 FROM assets WHERE liked = ? LIMIT ?)", *q.liked);
  }
  return true;
}

// The filter of q for a read of a listing on c. Its search goes through
// the index only where the index is selective (IndexIsSelective), so a
// broad search walks the listing's order instead of gathering every
// candidate first. A page of large tags or projects
// walks the listing too, and so may a large category or liked filter in
// another order than newest first (FilterPlan, WalkOrder). Either way the
// rows are the same.
Result<AssetFilter> FilterFor(Conn& c, const AssetQuery& q, Read read) {
  FilterPlan plan;
  if (q.order != ListOrder::kNewest && q.order != ListOrder::kOldest) {
    auto walk = WalkOrder(c, q, read);
    if (!walk) return Fail(std::move(walk.error()));
    plan.walk_order = *walk;
  }
  if (const std::string match = SearchIndexQuery(q.search); !match.empty()) {
    auto selective = IndexIsSelective(c, match);
    if (!selective) return Fail(std::move(selective.error()));
    if (!*selective) plan.search = SearchPath::kScan;
  }
  if (read == Read::kPage) {
    auto large = OnlyLargeMemberFilters(c, q);
    if (!large) return Fail(std::move(large.error()));
    plan.walk_listing = *large;
  }
  return MakeFilter(q, plan);
}

// A listing's four statements share its order (db/ordering.h) so that
// they can be merged.

// The values of a position's key, in the key's order.
std::vector<Value> KeyValues(const ListPosition& p) {
  switch (p.order) {
    case ListOrder::kNewest:
    case ListOrder::kOldest: return {p.created_at, p.id};
    case ListOrder::kName: return {p.original_name, p.id};
    case ListOrder::kSize: return {p.size, p.created_at, p.id};
    case ListOrder::kRating: return {p.liked, p.created_at, p.id};
  }
  return {};
}

// Reads a row of the key's columns (as PageEndSQL selects them) into a
// position of that order.
Status ScanPosition(Statement& st, ListPosition& p) {
  switch (p.order) {
    case ListOrder::kNewest:
    case ListOrder::kOldest: return st.Scan(p.created_at, p.id);
    case ListOrder::kName: return st.Scan(p.original_name, p.id);
    case ListOrder::kSize: return st.Scan(p.size, p.created_at, p.id);
    case ListOrder::kRating: return st.Scan(p.liked, p.created_at, p.id);
  }
  return {};
}

// The bounds of a page: the rows after a position, or the rows up to and
// including one.
enum class Bound { kAfter, kUpTo };

// Adds the bound at p, a position in the filter's order, to the filter's
// conditions (which, as JoinInto assumes, follow its first " WHERE "), the
// key's values after the filter's.
void AddCondition(AssetFilter& f, Bound bound, const ListPosition& p) {
  assert(p.order == f.order);
  const Ordering& o = OrderingOf(p.order);
  // In a descending order the rows after a key are the smaller ones.
  const char* cmp = bound == Bound::kAfter ? (o.descending ? "<" : ">")
                                           : (o.descending ? ">=" : "<=");
  std::vector<Value> values = KeyValues(p);
  std::string marks;
  for (size_t i = 0; i < values.size(); ++i) marks += i == 0 ? "?" : ", ?";
  f.from_where += f.from_where.find(" WHERE ") == std::string::npos ? " WHERE " : " AND ";
  f.from_where += "(" + std::string(o.key) + ") " + cmp + " (" + marks + ")";
  for (Value& v : values) f.args.push_back(std::move(v));
}

// The statement that finds the end of a page of limit rows: it gives the
// key of the page's last row and of the row after it, as far as they
// exist.
std::string PageEndSQL(const AssetFilter& f) {
  const Ordering& o = OrderingOf(f.order);
  return "SELECT " + std::string(o.key) + " " + f.from_where + " ORDER BY " + std::string(o.by) +
         " LIMIT 2 OFFSET ?";
}

// The filter's ORDER BY clause.
std::string OrderBy(const AssetFilter& f) {
  return " ORDER BY " + std::string(OrderingOf(f.order).by);
}

// One of the three lists of a record and the statement that gives its rows
// for every asset of the filter: (asset id, value), in the listing's order
// and, within an asset, in the order of the single-asset read.
struct ListQuery {
  std::optional<std::vector<std::string>> models::Asset::*field;
  std::string joins;              // joined to the filter's assets, before its WHERE
  std::string value;              // the selected value
  std::string order;              // within one asset
  std::string_view context;       // of preparing, binding and stepping
  std::string_view scan_context;  // of reading a row
};

// The memberships of the filter's assets in projects that exist, joined as
// the list statements join their relation tables (ListQueries).
constexpr const char* kProjectJoins =
    " CROSS JOIN asset_projects lp ON lp.asset_id = a.id JOIN projects lv ON lv.id = "
    "lp.project_id";

const std::vector<ListQuery>& ListQueries() {
  // CROSS JOIN keeps the assets as the outer loop (SQLite does not reorder
  // it), so each statement walks them in the listing's order and sorts only
  // one asset's rows at a time; left to itself the planner may scan the
  // relation table first and sort every row of it. Links are stored once
  // per pair with the smaller id first, so an asset's partners are the
  // other side of the rows that hold it on either side, each partner once.
  static const std::vector<ListQuery> queries = {
      {&models::Asset::Tags,
       " CROSS JOIN asset_tags lt ON lt.asset_id = a.id JOIN tags lv ON lv.id = lt.tag_id",
       "lv.name", "lv.name", "tags for asset", "scan tag"},
      {&models::Asset::ProjectIDs, kProjectJoins, "lv.id", "lv.name", "projects for asset",
       "scan project"},
      {&models::Asset::LinkedAssetIDs,
       " JOIN asset_links ll ON (ll.asset_id_a = a.id OR ll.asset_id_b = a.id)",
       "CASE WHEN ll.asset_id_a = a.id THEN ll.asset_id_b ELSE ll.asset_id_a END", "2",
       "linked asset ids", "scan linked asset id"},
  };
  return queries;
}

// The filter's from_where with extra joins placed before its WHERE.
std::string JoinInto(const std::string& from_where, const std::string& joins) {
  const size_t where = from_where.find(" WHERE ");
  if (where == std::string::npos) return from_where + joins;
  return from_where.substr(0, where) + joins + from_where.substr(where);
}

std::string AssetsSQL(const AssetFilter& f) {
  return std::string(kAssetColumns) + f.from_where + OrderBy(f);
}

std::string ListSQL(const AssetFilter& f, const ListQuery& q) {
  return "SELECT a.id, " + q.value + " " + JoinInto(f.from_where, q.joins) + OrderBy(f) + ", " +
         q.order;
}

// The two statements of a compact index: the filter's assets with their
// category and created_at, and their memberships as (asset id, project
// id), both in the listing's order. Within one asset the memberships come
// in no set order, so nothing is sorted.
std::string IndexAssetsSQL(const AssetFilter& f) {
  return "SELECT a.id, a.category, a.created_at " + f.from_where + OrderBy(f);
}

std::string IndexMembersSQL(const AssetFilter& f) {
  return "SELECT a.id, lv.id " + JoinInto(f.from_where, kProjectJoins) + OrderBy(f);
}

// Where a page of at most limit rows of f ends: its last row when it has
// limit rows, and whether a row of f follows that one.
struct PageEnd {
  std::optional<ListPosition> last;
  bool more = false;
};

Result<PageEnd> FindPageEnd(Conn& c, const AssetFilter& f, size_t limit) {
  assert(limit >= 1);
  std::vector<Value> args = f.args;
  args.emplace_back(static_cast<int64_t>(limit - 1));
  auto st = PrepareValues(c, "list assets", PageEndSQL(f), args);
  if (!st) return Fail(std::move(st.error()));
  PageEnd end;
  for (int taken = 0; taken < 2; ++taken) {
    auto row = st->Step();
    if (!row) return Fail(std::move(row.error()).Wrap("list assets"));
    if (!*row) break;
    ListPosition p;
    p.order = f.order;
    if (auto s = ScanPosition(*st, p); !s) {
      return Fail(std::move(s.error()).Wrap("scan asset"));
    }
    if (taken == 0) {
      end.last = std::move(p);
    } else {
      end.more = true;
    }
  }
  return end;
}

// A list statement and the row it stands on, if any.
struct ListStream {
  const ListQuery* query;
  Statement st;
  bool has_row = false;
  std::string asset_id, value;

  // Steps to the next row. Failure: the statement's error, wrapped.
  Status Advance() {
    auto row = st.Step();
    if (!row) return Fail(std::move(row.error()).Wrap(query->context));
    has_row = *row;
    if (has_row) {
      if (auto s = st.Scan(asset_id, value); !s) {
        return Fail(std::move(s.error()).Wrap(query->scan_context));
      }
    }
    return {};
  }

  // Moves the rows of asset a into its list, leaving the stream on the
  // first row of a later asset. Every asset of the rows is one of the
  // listing's and they come in its order, so rows of a come next or never.
  Status TakeFor(models::Asset& a) {
    while (has_row && asset_id == a.ID) {
      auto& field = a.*(query->field);
      if (!field) field.emplace();
      field->push_back(std::move(value));
      if (auto s = Advance(); !s) return s;
    }
    return {};
  }
};

// Steps st to its next row and reads its two text columns into first and
// second; false after the last row. Failure: the statement's error.
Result<bool> NextPair(Statement& st, std::string& first, std::string& second) {
  auto row = st.Step();
  if (!row) return Fail(std::move(row.error()));
  if (!*row) return false;
  if (auto s = st.Scan(first, second); !s) return Fail(std::move(s.error()));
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
    auto st = Statement::Prepare(c.get(), "EXPLAIN QUERY PLAN " + sql);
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

// Whether a row has the id. "update asset: %w".
}  // namespace

namespace {

// Member order is release order in reverse: the statements are finalised,
// then the snapshot ends, then the reader goes back (note 5). A listing
// uses assets and lists, a read by ids uses ids and next_id.
struct CursorRows final : AssetCursor::Rows {
  Conn conn;
  std::optional<ReadTransaction> snapshot;
  std::optional<Statement> assets;
  std::vector<ListStream> lists;
  std::vector<std::string> ids;
  size_t next_id = 0;

  explicit CursorRows(DB& db) : conn(LockReader(db)) {}

  Status BeginSnapshot() {
    auto began = ReadTransaction::Begin(conn.statements());
    if (!began) return Fail(std::move(began.error()).Wrap("begin read tx"));
    snapshot.emplace(std::move(*began));
    return {};
  }
  Result<std::optional<models::Asset>> Next() override {
    return assets ? NextListed() : NextByID();
  }
  Result<std::optional<models::Asset>> NextListed();
  Result<std::optional<models::Asset>> NextByID();
};

}  // namespace

AssetCursor::AssetCursor(std::unique_ptr<Rows> rows, std::optional<ListPosition> next_page)
    : rows_(std::move(rows)), next_page_(std::move(next_page)) {}
AssetCursor::AssetCursor(AssetCursor&&) noexcept = default;
AssetCursor& AssetCursor::operator=(AssetCursor&&) noexcept = default;
AssetCursor::~AssetCursor() = default;

Result<AssetCursor> OpenAssetList(DB& db, const AssetQuery& query, const ListPage& page) {
  auto state = std::make_unique<CursorRows>(db);
  std::optional<ListPosition> next_page;
  if (auto began = state->BeginSnapshot(); !began) return Fail(std::move(began.error()));
  auto made = FilterFor(state->conn, query, page.limit ? Read::kPage : Read::kWhole);
  if (!made) return Fail(std::move(made.error()).Wrap("list assets"));
  AssetFilter filter = std::move(*made);
  if (page.after) {
    if (page.after->order != query.order) {
      return Fail("list assets: the position is of another order");
    }
    AddCondition(filter, Bound::kAfter, *page.after);
  }

  if (page.limit) {
    // Bounding every statement by the page's last row, found in the same
    // snapshot, keeps them to the page's rows without a LIMIT on each.
    auto end = FindPageEnd(state->conn, filter, *page.limit);
    if (!end) return Fail(std::move(end.error()));
    if (end->last) AddCondition(filter, Bound::kUpTo, *end->last);
    if (end->more) next_page = std::move(end->last);
  }

  auto assets = PrepareValues(state->conn, "list assets", AssetsSQL(filter), filter.args);
  if (!assets) return Fail(std::move(assets.error()));
  state->assets.emplace(std::move(*assets));

  for (const ListQuery& q : ListQueries()) {
    auto st = PrepareValues(state->conn, q.context, ListSQL(filter, q), filter.args);
    if (!st) return Fail(std::move(st.error()));
    ListStream& stream = state->lists.emplace_back(ListStream{&q, std::move(*st), false, {}, {}});
    if (auto s = stream.Advance(); !s) return Fail(std::move(s.error()));
  }
  return AssetCursor(std::move(state), std::move(next_page));
}

Result<AssetCursor> OpenAssetsByID(DB& db, std::vector<std::string> ids) {
  auto state = std::make_unique<CursorRows>(db);
  if (auto began = state->BeginSnapshot(); !began) return Fail(std::move(began.error()));
  state->ids = std::move(ids);
  return AssetCursor(std::move(state));
}

Result<std::vector<std::string>> ExplainAssetList(DB& db, const AssetQuery& query,
                                                  const ListPage& page) {
  Result<AssetFilter> made = [&] {
    Conn c = LockReader(db);
    return FilterFor(c, query, page.limit ? Read::kPage : Read::kWhole);
  }();
  if (!made) return Fail(std::move(made.error()).Wrap("explain listing"));
  AssetFilter filter = std::move(*made);
  if (page.after) {
    if (page.after->order != query.order) {
      return Fail("explain listing: the position is of another order");
    }
    AddCondition(filter, Bound::kAfter, *page.after);
  }
  std::vector<std::string> sqls;
  if (page.limit) {
    sqls.push_back(PageEndSQL(filter));
    ListPosition end;  // as a full page has it; the plan does not depend on its values
    end.order = query.order;
    AddCondition(filter, Bound::kUpTo, end);
  }
  sqls.push_back(AssetsSQL(filter));
  for (const ListQuery& q : ListQueries()) sqls.push_back(ListSQL(filter, q));
  return Explain(db, sqls, "explain listing");
}

Result<std::vector<std::string>> ExplainAssetIndex(DB& db, const AssetQuery& query) {
  const AssetFilter filter = MakeFilter(query);
  return Explain(db, {IndexAssetsSQL(filter), IndexMembersSQL(filter)}, "explain asset index");
}

namespace {

// The ids of a listing, in its order, packed into one buffer.
struct ListedIDs {
  std::string text;
  std::vector<uint32_t> ends;  // ends[p]: where position p's id ends in text

  void Add(std::string_view id) {
    text += id;
    ends.push_back(static_cast<uint32_t>(text.size()));
  }
  size_t size() const { return ends.size(); }
  std::string_view at(size_t p) const {
    const uint32_t begin = p == 0 ? 0 : ends[p - 1];
    return std::string_view(text).substr(begin, ends[p] - begin);
  }
};

// Every membership in a project that exists, in asset id order (the
// covering index on (asset_id, project_id) gives that order unsorted).
constexpr const char* kAllMembershipsSQL =
    "SELECT lp.asset_id, lp.project_id FROM asset_projects lp "
    "JOIN projects lv ON lv.id = lp.project_id ORDER BY lp.asset_id";

// The memberships of a short listing: a statement over the listing's own
// rows, in its order, merged with the ids position by position.
Status VisitListedMemberships(Conn& c, const AssetFilter& filter, const ListedIDs& ids,
                              AssetIndexVisitor& visitor) {
  auto members = PrepareValues(c, "asset index", IndexMembersSQL(filter), filter.args);
  if (!members) return Fail(std::move(members.error()));
  std::string member_of, project_id;
  size_t p = 0;
  for (;;) {
    auto row = NextPair(*members, member_of, project_id);
    if (!row) return Fail(std::move(row.error()).Wrap("asset index"));
    if (!*row) return {};
    // The rows come in the listing's order and each is of a listed asset.
    while (p < ids.size() && ids.at(p) != member_of) ++p;
    if (p == ids.size()) return Fail("asset index: a membership of an asset not listed");
    if (auto s = visitor.Member(p, project_id); !s) return s;
  }
}

// The memberships of a long listing: one pass over all of them, merged
// with the listing's positions sorted by id (ids compare as SQLite's
// BINARY collation orders them: bytewise, a prefix first).
Status VisitAllMemberships(Conn& c, const ListedIDs& ids, AssetIndexVisitor& visitor) {
  std::vector<uint32_t> by_id(ids.size());
  for (uint32_t p = 0; p < by_id.size(); ++p) by_id[p] = p;
  std::ranges::sort(by_id, [&](uint32_t x, uint32_t y) { return ids.at(x) < ids.at(y); });
  auto members = PrepareBound(c, "asset index", kAllMembershipsSQL);
  if (!members) return Fail(std::move(members.error()));
  std::string member_of, project_id;
  size_t k = 0;  // the first listed id not below member_of
  for (;;) {
    auto row = NextPair(*members, member_of, project_id);
    if (!row) return Fail(std::move(row.error()).Wrap("asset index"));
    if (!*row) return {};
    while (k < by_id.size() && ids.at(by_id[k]) < member_of) ++k;
    if (k == by_id.size()) return {};  // no listed id is this late
    if (ids.at(by_id[k]) != member_of) continue;
    if (auto s = visitor.Member(by_id[k], project_id); !s) return s;
  }
}

}  // namespace

Status ReadAssetIndex(DB& db, const AssetQuery& query, AssetIndexVisitor& visitor,
                      size_t scan_memberships_from) {
  Conn c = LockReader(db);
  auto snapshot = ReadTransaction::Begin(c.statements());
  if (!snapshot) return Fail(std::move(snapshot.error()).Wrap("begin read tx"));
  auto made = FilterFor(c, query, Read::kIndex);
  if (!made) return Fail(std::move(made.error()).Wrap("asset index"));
  const AssetFilter filter = std::move(*made);

  ListedIDs ids;
  {
    auto assets = PrepareValues(c, "asset index", IndexAssetsSQL(filter), filter.args);
    if (!assets) return Fail(std::move(assets.error()));
    std::string id, category, created_at;
    for (;;) {
      auto row = assets->Step();
      if (!row) return Fail(std::move(row.error()).Wrap("asset index"));
      if (!*row) break;
      if (auto s = assets->Scan(id, category, created_at); !s) {
        return Fail(std::move(s.error()).Wrap("asset index"));
      }
      if (auto s = visitor.Asset(id, category, created_at); !s) return s;
      ids.Add(id);
    }
  }
  if (ids.size() == 0) return {};
  if (ids.size() < scan_memberships_from) return VisitListedMemberships(c, filter, ids, visitor);
  return VisitAllMemberships(c, ids, visitor);
}

Result<std::optional<models::Asset>> AssetCursor::Next() {
  if (done_) return std::nullopt;
  done_ = true;  // until this asset is complete: a failure ends the cursor
  auto next = rows_->Next();
  if (next && *next) done_ = false;
  return next;
}

const std::optional<ListPosition>& AssetCursor::NextPage() const {
  return next_page_;
}

Result<std::optional<models::Asset>> CursorRows::NextListed() {
  auto row = assets->Step();
  if (!row) return Fail(std::move(row.error()).Wrap("list assets"));
  if (!*row) return std::nullopt;
  models::Asset a;
  if (auto scanned = ScanAsset(*assets, a); !scanned) {
    return Fail(std::move(scanned.error()).Wrap("scan asset"));
  }
  a.ProjectIDs.emplace();  // [] when the asset is in no project
  for (ListStream& list : lists) {
    if (auto taken = list.TakeFor(a); !taken) return Fail(std::move(taken.error()));
  }
  return a;
}

Result<std::optional<models::Asset>> CursorRows::NextByID() {
  while (next_id < ids.size()) {
    auto a = unlocked::GetAsset(conn, ids[next_id++]);
    if (!a || *a) return a;
  }
  return std::nullopt;
}

Result<std::optional<std::vector<models::Asset>>> ListAssets(DB& db, const AssetQuery& query) {
  auto cursor = OpenAssetList(db, query);
  if (!cursor) return Fail(std::move(cursor.error()));
  std::vector<models::Asset> list;
  for (;;) {
    auto next = cursor->Next();
    if (!next) return Fail(std::move(next.error()));
    if (!*next) break;
    list.push_back(std::move(**next));
  }
  if (list.empty()) return std::nullopt;
  return list;
}


}  // namespace kivo::db
