#include "db/listing.h"

#include <algorithm>
#include <cassert>
#include <deque>
#include <unordered_map>

#include "db/operations.h"
#include "db/ordering.h"

namespace kivo::db {
namespace listing {

std::string Filter::FromWhere(std::string_view joins) const {
  std::string out = from;
  out += joins;
  for (size_t i = 0; i < conds.size(); ++i) out += (i == 0 ? " WHERE " : " AND ") + conds[i];
  return out;
}

Filter MakeFilter(Session& s, const AssetQuery& q, const ListingPlan& plan) {
  Filter f{"FROM assets a", {}, {}, q.order, s.dialect()};
  const bool sqlite = s.dialect() == Dialect::kSqlite;
  // A tag, project or category that no row can have selects nothing.
  if (!s.Holds({q.tag, q.project_id, q.category})) {
    f.conds.push_back("1 = 0");
    return f;
  }
  // SQLite's CROSS JOIN keeps the tables before it as the outer loop.
  const std::string join = plan.walk_listing && sqlite ? " CROSS JOIN " : " JOIN ";
  if (!q.tag.empty()) {
    f.from += join + "asset_tags ft ON ft.asset_id = a.id" + join +
              "tags ftg ON ftg.id = ft.tag_id";
    f.conds.push_back("ftg.name = ?");
    f.args.emplace_back(q.tag);
  }
  if (!q.project_id.empty()) {
    f.from += join + "asset_projects fp ON fp.asset_id = a.id";
    f.conds.push_back("fp.project_id = ?");
    f.args.emplace_back(q.project_id);
  }
  // A unary "+" keeps SQLite from answering the term with an index.
  const std::string column = plan.walk_order && sqlite ? "+a." : "a.";
  if (!q.category.empty()) {
    f.conds.push_back(column + "category = ?");
    f.args.emplace_back(q.category);
  }
  if (q.liked) {
    f.conds.push_back(column + "liked = ?");
    f.args.emplace_back(*q.liked);
  }
  if (!q.search.empty()) s.AddSearch(q.search, plan, f.conds, f.args);
  return f;
}

Result<Filter> FilterFor(Session& s, const AssetQuery& q, ListingRead read) {
  auto plan = s.PlanListing(q, read);
  if (!plan) return Fail(std::move(plan).error());
  return MakeFilter(s, q, *plan);
}

void AddBound(Session& s, Filter& f, Bound bound, const ListPosition& p) {
  assert(p.order == f.order);
  // In a descending order the rows after a key are the smaller ones.
  const bool descending = OrderingOf(p.order).descending;
  const char* cmp = bound == Bound::kAfter ? (descending ? "<" : ">") : (descending ? ">=" : "<=");
  s.AddBound(p, cmp, f.conds, f.args);
}

namespace {

std::string OrderBy(const Filter& f) {
  return " ORDER BY " + std::string(OrderingOf(f.order).by);
}

// The key's columns as a page end reads them, times as text.
std::string_view KeyColumns(ListOrder order) {
  switch (order) {
    case ListOrder::kNewest:
    case ListOrder::kOldest: return "{time:a.created_at}, a.id";
    case ListOrder::kName: return "a.original_name, a.id";
    case ListOrder::kSize: return "a.size, {time:a.created_at}, a.id";
    case ListOrder::kRating: return "a.liked, {time:a.created_at}, a.id";
  }
  return {};
}

// SQLite's CROSS JOIN keeps the assets as the outer loop (SQLite does not
// reorder it), so each list statement walks them in the listing's order and
// sorts only one asset's rows at a time; left to itself its planner may
// scan the relation table first and sort every row of it.
std::string Outer(const Filter& f) {
  return f.dialect == Dialect::kSqlite ? " CROSS JOIN " : " JOIN ";
}

// The memberships of the filter's assets in projects that exist, joined as
// the list statements join their relation tables.
std::string ProjectJoins(const Filter& f) {
  return Outer(f) +
         "asset_projects lp ON lp.asset_id = a.id JOIN projects lv ON lv.id = lp.project_id";
}

}  // namespace

std::string PageEndSQL(const Filter& f) {
  return "SELECT " + std::string(KeyColumns(f.order)) + " " + f.FromWhere() + OrderBy(f) +
         " LIMIT 2 OFFSET ?";
}

std::string AssetsSQL(const Filter& f) {
  return "SELECT a.id, a.filename, a.original_name, a.mime_type, a.category, a.size, "
         "a.description, a.license, a.source, a.version, a.liked, a.thumbnail, "
         "{time:a.created_at}, {time:a.updated_at}\n" +
         f.FromWhere() + OrderBy(f);
}

// The rows (asset id, value) of the tags, the project ids and the linked
// ids, in that order: in the listing's order and, within an asset, in the
// order of the single asset's read. Links are stored once per pair with
// the smaller id first, so an asset's partners are the other side of the
// rows that hold it on either side, each partner once.
std::vector<std::string> ListSQLs(const Filter& f) {
  const std::string order = OrderBy(f);
  return {
      "SELECT a.id, lv.name " +
          f.FromWhere(Outer(f) +
                      "asset_tags lt ON lt.asset_id = a.id JOIN tags lv ON lv.id = lt.tag_id") +
          order + ", lv.name",
      "SELECT a.id, lv.id " + f.FromWhere(ProjectJoins(f)) + order + ", lv.name",
      "SELECT a.id, CASE WHEN ll.asset_id_a = a.id THEN ll.asset_id_b ELSE ll.asset_id_a END " +
          f.FromWhere(" JOIN asset_links ll ON (ll.asset_id_a = a.id OR ll.asset_id_b = a.id)") +
          order + ", 2",
  };
}

// Within one asset the memberships come in no set order, so nothing is
// sorted.
std::string IndexAssetsSQL(const Filter& f) {
  return "SELECT a.id, a.category, {time:a.created_at} " + f.FromWhere() + OrderBy(f);
}

std::string IndexMembersSQL(const Filter& f, bool ordered) {
  return "SELECT a.id, lv.id " + f.FromWhere(ProjectJoins(f)) + (ordered ? OrderBy(f) : "");
}

}  // namespace listing

namespace {

using listing::Bound;
using listing::Filter;

// Rows a listing's statements bring in at a time where a batch is fetched
// (PostgreSQL's cursors): a page's assets, their lists, a compact index.
constexpr int kListBatch = 256;
constexpr int kIndexBatch = 10000;

Status ScanAsset(Rows& r, models::Asset& a) {
  return r.Scan(a.ID, a.Filename, a.OriginalName, a.MimeType, a.Category, a.Size, a.Description,
                a.License, a.Source, a.Version, a.Liked, a.Thumbnail, a.CreatedAt, a.UpdatedAt);
}

Status ScanPosition(Rows& r, ListPosition& p) {
  switch (p.order) {
    case ListOrder::kNewest:
    case ListOrder::kOldest: return r.Scan(p.created_at, p.id);
    case ListOrder::kName: return r.Scan(p.original_name, p.id);
    case ListOrder::kSize: return r.Scan(p.size, p.created_at, p.id);
    case ListOrder::kRating: return r.Scan(p.liked, p.created_at, p.id);
  }
  return {};
}

std::vector<Arg> Args(const std::vector<Value>& values) {
  std::vector<Arg> out;
  out.reserve(values.size());
  for (const Value& v : values) out.push_back(ToArg(v));
  return out;
}

// Where a page of at most limit rows of f ends: its last row when it has
// limit rows, and whether a row of f follows that one.
struct PageEnd {
  std::optional<ListPosition> last;
  bool more = false;
};

Result<PageEnd> FindPageEnd(Session& s, const Filter& f, size_t limit) {
  assert(limit >= 1);
  std::vector<Value> values = f.args;
  values.emplace_back(static_cast<int64_t>(limit - 1));
  auto rows = s.Query("list assets", Sql(listing::PageEndSQL(f), s.dialect()), Args(values));
  if (!rows) return Fail(std::move(rows).error());
  PageEnd end;
  for (int taken = 0; taken < 2; ++taken) {
    auto row = rows->Next();
    if (!row) return Fail(std::move(row).error());
    if (!*row) break;
    ListPosition p;
    p.order = f.order;
    if (auto st = ScanPosition(*rows, p); !st)
      return Fail(std::move(st).error().Wrap("scan asset"));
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
  std::optional<std::vector<std::string>> models::Asset::*field;
  std::string_view scan_context;
  Rows rows;
  bool has_row = false;
  std::string asset_id, value;

  // Steps to the next row.
  Status Advance() {
    auto row = rows.Next();
    if (!row) return Fail(std::move(row).error());
    has_row = *row;
    if (has_row) {
      if (auto st = rows.Scan(asset_id, value); !st) {
        return Fail(std::move(st).error().Wrap(scan_context));
      }
    }
    return {};
  }

  // Moves the rows of asset a into its list, leaving the stream on the
  // first row of a later asset. Every asset of the rows is one of the
  // listing's and they come in its order, so rows of a come next or never.
  Status TakeFor(models::Asset& a) {
    while (has_row && asset_id == a.ID) {
      auto& list = a.*field;
      if (!list) list.emplace();
      list->push_back(std::move(value));
      if (auto st = Advance(); !st) return st;
    }
    return {};
  }
};

// Fills the three lists of a batch of assets of one listing, as GetAsset
// gives them, in three statements for the whole batch (for a session that
// ReadsListsByBatch).
Status FillBatchLists(Session& s, std::deque<models::Asset>& batch) {
  std::unordered_map<std::string_view, models::Asset*> by_id;
  std::vector<Arg> ids;
  std::string marks;
  for (models::Asset& a : batch) {
    by_id.emplace(a.ID, &a);
    ids.emplace_back(std::string_view(a.ID));
    marks += marks.empty() ? "?" : ", ?";
    a.ProjectIDs.emplace();  // [] when the asset is in no project
  }
  std::vector<Arg> twice = ids;
  twice.insert(twice.end(), ids.begin(), ids.end());
  struct List {
    std::optional<std::vector<std::string>> models::Asset::*field;
    std::string sql;
    const std::vector<Arg>* args;
    std::string_view context, scan_context;
  };
  // Within an asset, each list in the order of the single asset's read.
  const List lists[] = {
      {&models::Asset::Tags,
       "SELECT at.asset_id, t.name FROM asset_tags at JOIN tags t ON t.id = at.tag_id "
       "WHERE at.asset_id IN (" +
           marks + ") ORDER BY at.asset_id, t.name",
       &ids, "tags for asset", "scan tag"},
      {&models::Asset::ProjectIDs,
       "SELECT ap.asset_id, p.id FROM asset_projects ap JOIN projects p ON p.id = ap.project_id "
       "WHERE ap.asset_id IN (" +
           marks + ") ORDER BY ap.asset_id, p.name",
       &ids, "projects for asset", "scan project"},
      {&models::Asset::LinkedAssetIDs,
       "SELECT asset_id_a, asset_id_b FROM asset_links WHERE asset_id_a IN (" + marks +
           ") UNION ALL SELECT asset_id_b, asset_id_a FROM asset_links WHERE asset_id_b IN (" +
           marks + ") ORDER BY 1, 2",
       &twice, "linked asset ids", "scan linked asset id"},
  };
  for (const List& list : lists) {
    auto rows = s.Query(list.context, Sql(list.sql, s.dialect()), *list.args);
    if (!rows) return Fail(std::move(rows).error());
    std::string asset_id, value;
    for (;;) {
      auto row = rows->Next();
      if (!row) return Fail(std::move(row).error());
      if (!*row) break;
      if (auto st = rows->Scan(asset_id, value); !st) {
        return Fail(std::move(st).error().Wrap(list.scan_context));
      }
      auto it = by_id.find(asset_id);
      if (it == by_id.end()) continue;
      auto& field = it->second->*(list.field);
      if (!field) field.emplace();
      field->push_back(std::move(value));
    }
  }
  return {};
}

// Member order is release order in reverse: the statements end, then the
// snapshot and its connection (note 5 of db/db.h). A listing uses assets
// and either lists or batch, a read by ids uses ids and next_id.
struct CursorRows final : AssetCursor::Rows {
  std::unique_ptr<Session> session;
  std::optional<db::Rows> assets;
  std::vector<ListStream> lists;
  bool batched = false;  // session->ReadsListsByBatch(query)
  std::deque<models::Asset> batch;
  std::vector<std::string> ids;
  size_t next_id = 0;

  explicit CursorRows(std::unique_ptr<Session> s) : session(std::move(s)) {}
  ~CursorRows() override {
    lists.clear();
    assets.reset();
  }

  Result<std::optional<models::Asset>> Next() override {
    return assets ? NextListed() : NextByID();
  }

  Result<std::optional<models::Asset>> NextListed() {
    if (batched) return NextBatched();
    auto row = assets->Next();
    if (!row) return Fail(std::move(row).error());
    if (!*row) return std::nullopt;
    models::Asset a;
    if (auto st = ScanAsset(*assets, a); !st) return Fail(std::move(st).error().Wrap("scan asset"));
    a.ProjectIDs.emplace();  // [] when the asset is in no project
    for (ListStream& list : lists) {
      if (auto st = list.TakeFor(a); !st) return Fail(std::move(st).error());
    }
    return a;
  }

  Result<std::optional<models::Asset>> NextBatched() {
    if (batch.empty()) {
      while (batch.size() < static_cast<size_t>(kListBatch)) {
        auto row = assets->Next();
        if (!row) return Fail(std::move(row).error());
        if (!*row) break;
        if (auto st = ScanAsset(*assets, batch.emplace_back()); !st) {
          return Fail(std::move(st).error().Wrap("scan asset"));
        }
      }
      if (batch.empty()) return std::nullopt;
      if (auto st = FillBatchLists(*session, batch); !st) return Fail(std::move(st).error());
    }
    models::Asset a = std::move(batch.front());
    batch.pop_front();
    return a;
  }

  Result<std::optional<models::Asset>> NextByID() {
    while (next_id < ids.size()) {
      auto a = ops::GetAsset(*session, ids[next_id++]);
      if (!a || *a) return a;
    }
    return std::nullopt;
  }
};

}  // namespace

AssetCursor::AssetCursor(std::unique_ptr<Rows> rows, std::optional<ListPosition> next_page)
    : rows_(std::move(rows)), next_page_(std::move(next_page)) {}
AssetCursor::AssetCursor(AssetCursor&&) noexcept = default;
AssetCursor& AssetCursor::operator=(AssetCursor&&) noexcept = default;
AssetCursor::~AssetCursor() = default;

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

namespace ops {

Result<AssetCursor> OpenAssetList(Backend& b, const AssetQuery& query, const ListPage& page) {
  auto session = b.Read("begin read tx", true);
  if (!session) return Fail(std::move(session).error());
  Session& s = **session;
  auto made = listing::FilterFor(s, query, page.limit ? ListingRead::kPage : ListingRead::kWhole);
  if (!made) return Fail(std::move(made).error().Wrap("list assets"));
  Filter filter = std::move(*made);
  if (page.after) {
    if (page.after->order != query.order) {
      return Fail("list assets: the position is of another order");
    }
    listing::AddBound(s, filter, Bound::kAfter, *page.after);
  }
  std::optional<ListPosition> next_page;
  if (page.limit) {
    // Bounding every statement by the page's last row, found in the same
    // snapshot, keeps them to the page's rows without a LIMIT on each.
    auto end = FindPageEnd(s, filter, *page.limit);
    if (!end) return Fail(std::move(end).error());
    if (end->last) listing::AddBound(s, filter, Bound::kUpTo, *end->last);
    if (end->more) next_page = std::move(end->last);
  }
  const std::vector<Arg> args = Args(filter.args);
  auto rows = std::make_unique<CursorRows>(std::move(*session));
  auto assets = s.Stream("list assets", Sql(listing::AssetsSQL(filter), s.dialect()), args,
                         kListBatch);
  if (!assets) return Fail(std::move(assets).error());
  rows->assets.emplace(std::move(*assets));
  if (s.ReadsListsByBatch(query)) {
    rows->batched = true;
    return AssetCursor(std::move(rows), std::move(next_page));
  }
  struct List {
    std::optional<std::vector<std::string>> models::Asset::*field;
    std::string_view context, scan_context;
  };
  static constexpr List kLists[] = {
      {&models::Asset::Tags, "tags for asset", "scan tag"},
      {&models::Asset::ProjectIDs, "projects for asset", "scan project"},
      {&models::Asset::LinkedAssetIDs, "linked asset ids", "scan linked asset id"},
  };
  const std::vector<std::string> sqls = listing::ListSQLs(filter);
  for (size_t i = 0; i < sqls.size(); ++i) {
    auto st = s.Stream(kLists[i].context, Sql(sqls[i], s.dialect()), args, kListBatch);
    if (!st) return Fail(std::move(st).error());
    ListStream& stream = rows->lists.emplace_back(
        ListStream{kLists[i].field, kLists[i].scan_context, std::move(*st), false, {}, {}});
    if (auto adv = stream.Advance(); !adv) return Fail(std::move(adv).error());
  }
  return AssetCursor(std::move(rows), std::move(next_page));
}

Result<AssetCursor> OpenAssetsByID(Backend& b, std::vector<std::string> ids) {
  auto session = b.Read("begin read tx", true);
  if (!session) return Fail(std::move(session).error());
  auto rows = std::make_unique<CursorRows>(std::move(*session));
  rows->ids = std::move(ids);
  return AssetCursor(std::move(rows));
}

Result<std::optional<std::vector<models::Asset>>> ListAssets(Backend& b, const AssetQuery& query) {
  auto cursor = OpenAssetList(b, query, {});
  if (!cursor) return Fail(std::move(cursor).error());
  std::vector<models::Asset> list;
  for (;;) {
    auto next = cursor->Next();
    if (!next) return Fail(std::move(next).error());
    if (!*next) break;
    list.push_back(std::move(**next));
  }
  if (list.empty()) return std::nullopt;
  return list;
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

// Steps rows to its next row and reads its two text columns into first
// and second; false after the last row.
Result<bool> NextPair(Rows& rows, std::string& first, std::string& second) {
  auto row = rows.Next();
  if (!row) return Fail(std::move(row).error());
  if (!*row) return false;
  if (auto st = rows.Scan(first, second); !st)
    return Fail(std::move(st).error().Wrap("asset index"));
  return true;
}

// The memberships of a short listing: a statement over the listing's own
// rows, in its order, merged with the ids position by position; or in no
// order, each id looked up (Session::MergesMembershipsInOrder).
Status VisitListedMemberships(Session& s, const Filter& filter, const ListedIDs& ids,
                              AssetIndexVisitor& visitor) {
  const bool ordered = s.MergesMembershipsInOrder();
  auto members = s.Stream("asset index",
                          Sql(listing::IndexMembersSQL(filter, ordered), s.dialect()),
                          Args(filter.args), kIndexBatch);
  if (!members) return Fail(std::move(members).error());
  std::unordered_map<std::string_view, size_t> position;
  if (!ordered) {
    position.reserve(ids.size());
    for (size_t p = 0; p < ids.size(); ++p) position.emplace(ids.at(p), p);
  }
  std::string member_of, project_id;
  size_t p = 0;
  for (;;) {
    auto row = NextPair(*members, member_of, project_id);
    if (!row) return Fail(std::move(row).error());
    if (!*row) return {};
    if (ordered) {
      // The rows come in the listing's order and each is of a listed asset.
      while (p < ids.size() && ids.at(p) != member_of) ++p;
    } else {
      auto it = position.find(member_of);
      p = it == position.end() ? ids.size() : it->second;
    }
    if (p == ids.size()) return Fail("asset index: a membership of an asset not listed");
    if (auto st = visitor.Member(p, project_id); !st) return st;
  }
}

// The memberships of a long listing: one pass over all of them in asset
// id order (the covering key on (asset_id, project_id) gives it unsorted),
// merged with the listing's positions sorted by id. Ids compare bytewise,
// a prefix first, as both databases order them (BINARY, COLLATE "C").
Status VisitAllMemberships(Session& s, const ListedIDs& ids, AssetIndexVisitor& visitor) {
  static const Sql kAll(
      "SELECT lp.asset_id, lp.project_id FROM asset_projects lp "
      "JOIN projects lv ON lv.id = lp.project_id ORDER BY lp.asset_id");
  std::vector<uint32_t> by_id(ids.size());
  for (uint32_t p = 0; p < by_id.size(); ++p) by_id[p] = p;
  std::ranges::sort(by_id, [&](uint32_t x, uint32_t y) { return ids.at(x) < ids.at(y); });
  auto members = s.Stream("asset index", kAll, {}, kIndexBatch);
  if (!members) return Fail(std::move(members).error());
  std::string member_of, project_id;
  size_t k = 0;  // the first listed id not below member_of
  for (;;) {
    auto row = NextPair(*members, member_of, project_id);
    if (!row) return Fail(std::move(row).error());
    if (!*row) return {};
    while (k < by_id.size() && ids.at(by_id[k]) < member_of) ++k;
    if (k == by_id.size()) return {};  // no listed id is this late
    if (ids.at(by_id[k]) != member_of) continue;
    if (auto st = visitor.Member(by_id[k], project_id); !st) return st;
  }
}

}  // namespace

Status ReadAssetIndex(Backend& b, const AssetQuery& query, AssetIndexVisitor& visitor,
                      size_t scan_memberships_from) {
  auto session = b.Read("begin read tx", true);
  if (!session) return Fail(std::move(session).error());
  Session& s = **session;
  auto made = listing::FilterFor(s, query, ListingRead::kIndex);
  if (!made) return Fail(std::move(made).error().Wrap("asset index"));
  const Filter filter = std::move(*made);
  ListedIDs ids;
  {
    auto assets = s.Stream("asset index", Sql(listing::IndexAssetsSQL(filter), s.dialect()),
                           Args(filter.args), kIndexBatch);
    if (!assets) return Fail(std::move(assets).error());
    std::string id, category, created_at;
    for (;;) {
      auto row = assets->Next();
      if (!row) return Fail(std::move(row).error());
      if (!*row) break;
      if (auto st = assets->Scan(id, category, created_at); !st) {
        return Fail(std::move(st).error().Wrap("asset index"));
      }
      if (auto st = visitor.Asset(id, category, created_at); !st) return st;
      ids.Add(id);
    }
  }
  if (ids.size() == 0) return {};
  if (ids.size() < scan_memberships_from) return VisitListedMemberships(s, filter, ids, visitor);
  return VisitAllMemberships(s, ids, visitor);
}

}  // namespace ops
}  // namespace kivo::db
