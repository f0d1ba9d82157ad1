#include "db/pg/pg_catalogue.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/operations.h"
#include "db/ordering.h"
#include "db/pg/pg_backend.h"
#include "db/schema.h"
#include "db/unicode.h"
#include "util/clock.h"

namespace kivo::db {

namespace {

using pg::Connection;
using pg::Isolation;
using pg::Param;
using pg::Pool;

// Connections per pool: statements, and the connections holding leases.
constexpr size_t kConnections = 8;
constexpr size_t kLockConnections = 4;
// The longest search text: SQLite's default limit on LIKE patterns less
// the two "%", so that both catalogues refuse the same searches.
constexpr size_t kMaxSearchBytes = 50000 - 2;
// Assets a listing's cursor brings in per round trip.
constexpr int kBatch = 256;


// The fourteen columns of an asset, in the order ScanAsset reads them.
constexpr const char* kAssetColumns =
    "a.id, a.filename, a.original_name, a.mime_type, a.category, a.size, a.description, "
    "a.license, a.source, a.version, a.liked, a.thumbnail, kivo_time(a.created_at), "
    "kivo_time(a.updated_at)";

Status ScanAsset(const pg::Rows& rows, int row, models::Asset& a) {
  return rows.Scan(row, a.ID, a.Filename, a.OriginalName, a.MimeType, a.Category, a.Size,
                   a.Description, a.License, a.Source, a.Version, a.Liked, a.Thumbnail, a.CreatedAt,
                   a.UpdatedAt);
}

template <typename T>
std::optional<std::vector<T>> AbsentIfEmpty(std::vector<T> list) {
  if (list.empty()) return std::nullopt;
  return list;
}

// Runs sql with params on conn; its failure wrapped with context.
template <typename... Args>
Result<pg::Rows> Run(Connection& conn, std::string_view context, std::string_view sql,
                     const Args&... args) {
  auto rows = conn.Exec(sql, args...);
  if (!rows) return Fail(std::move(rows).error().Wrap(context));
  return rows;
}

Result<pg::Rows> RunParams(Connection& conn, std::string_view context, std::string_view sql,
                           const std::vector<Param>& params) {
  auto rows = conn.Exec(sql, std::span<const Param>(params));
  if (!rows) return Fail(std::move(rows).error().Wrap(context));
  return rows;
}

// The text form of a PostgreSQL array of texts, for an "= ANY($n::text[])"
// parameter: every element quoted, '"' and '\' escaped.
std::string TextArray(const std::vector<std::string>& values) {
  std::string out = "{";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    for (char c : values[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

// ---- Texts that PostgreSQL's text cannot hold (note 7)

// Whether PostgreSQL's text can hold s: UTF-8 (the connection's encoding)
// without a NUL byte.
bool Holdable(std::string_view s) {
  return s.find('\0') == std::string_view::npos && IsValidUtf8(s);
}

// Whether a row can have every one of keys. A key that it cannot names no
// row, so the look-up or change has nothing to find: it is answered as
// SQLite answers a key that no row has, without asking the server, which
// would refuse the text.
bool Holdable(std::initializer_list<std::string_view> keys) {
  return std::ranges::all_of(keys, [](std::string_view k) { return Holdable(k); });
}

// The UTF-8 form of code point c.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The pattern "%" + search + "%" as SQLite's LIKE reads it, as UTF-8 that
// PostgreSQL's text holds: up to its first NUL byte (so a search with one
// loses the closing "%"), and code point by code point as SQLite's UTF-8
// reader gives them. That reader reads a byte below 0xC0 alone, as the
// code point of its value; a byte from 0xC0 on together with all the
// continuation bytes that follow it, however many, as the value of their
// bits; and gives U+FFFD for a value below 0x80, a surrogate, U+FFFE or
// U+FFFF. On well-formed UTF-8 it gives the code points themselves.
// nullopt when a code point is past U+10FFFF: no text holds one, so the
// pattern matches nothing.
std::optional<std::string> LikePattern(std::string_view search) {
  const std::string raw = "%" + std::string(search) + "%";
  std::string_view in(raw.c_str());  // up to the first NUL
  std::string out;
  size_t i = 0;
  while (i < in.size()) {
    uint32_t c = static_cast<unsigned char>(in[i++]);
    if (c >= 0xC0) {
      // The value bits of the lead byte, as SQLite's sqlite3Utf8Trans1.
      c = c < 0xE0   ? c & 0x1F
          : c < 0xF0 ? c & 0x0F
          : c < 0xF8 ? c & 0x07
          : c < 0xFC ? c & 0x03
          : c < 0xFE ? c & 0x01
                     : 0;
      while (i < in.size() && (static_cast<unsigned char>(in[i]) & 0xC0) == 0x80) {
        c = (c << 6) + (static_cast<unsigned char>(in[i++]) & 0x3F);
      }
      if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE) c = 0xFFFD;
    }
    if (c > 0x10FFFF) return std::nullopt;
    AppendUtf8(out, c);
  }
  return out;
}

// Whether t is a time as the catalogue writes them, "2024-05-01T12:34:56Z"
// for a real second of the years 1 to 9999: then PostgreSQL takes it as a
// timestamptz and gives it back as the same text, and times compare as
// those texts do.
bool IsCatalogueTime(std::string_view t) {
  constexpr std::string_view kForm = "dddd-dd-ddTdd:dd:ddZ";
  if (t.size() != kForm.size()) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    const bool digit = t[i] >= '0' && t[i] <= '9';
    if (kForm[i] == 'd' ? !digit : t[i] != kForm[i]) return false;
  }
  auto number = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
  return number(11, 2) < 24 && number(14, 2) < 60 && number(17, 2) < 60;
}

// s as the text form of a bytea ("\x" and two hex digits a byte), for
// comparing texts that PostgreSQL's text cannot hold.
std::string ByteaText(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\\x";
  for (unsigned char c : s) {
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  }
  return out;
}

// Fills the lists of a batch of assets read in one listing: three
// statements for the whole batch instead of three per asset.
Status FillBatchLists(Connection& conn, std::deque<models::Asset>& batch) {
  std::vector<std::string> ids;
  std::unordered_map<std::string, models::Asset*> by_id;
  for (auto& a : batch) {
    ids.push_back(a.ID);
    by_id.emplace(a.ID, &a);
    a.ProjectIDs.emplace();  // [] when the asset is in no project
  }
  const std::string array = TextArray(ids);
  struct ListQuery {
    std::optional<std::vector<std::string>> models::Asset::*field;
    const char* sql;
    const char* context;
  };
  static constexpr ListQuery kQueries[] = {
      {&models::Asset::Tags,
       "SELECT at.asset_id, t.name FROM asset_tags at JOIN tags t ON t.id = at.tag_id "
       "WHERE at.asset_id = ANY($1::text[]) ORDER BY at.asset_id, t.name",
       "tags for asset"},
      {&models::Asset::ProjectIDs,
       "SELECT ap.asset_id, p.id FROM asset_projects ap JOIN projects p ON p.id = ap.project_id "
       "WHERE ap.asset_id = ANY($1::text[]) ORDER BY ap.asset_id, p.name",
       "projects for asset"},
      {&models::Asset::LinkedAssetIDs,
       "SELECT asset_id_a, asset_id_b FROM asset_links WHERE asset_id_a = ANY($1::text[]) "
       "UNION ALL SELECT asset_id_b, asset_id_a FROM asset_links "
       "WHERE asset_id_b = ANY($1::text[]) ORDER BY 1, 2",
       "linked asset ids"},
  };
  for (const ListQuery& q : kQueries) {
    auto rows = Run(conn, q.context, q.sql, array);
    if (!rows) return Fail(std::move(rows).error());
    for (int r = 0; r < rows->size(); ++r) {
      std::string asset_id, value;
      if (auto st = rows->Scan(r, asset_id, value); !st) {
        return Fail(std::move(st).error().Wrap(q.context));
      }
      auto it = by_id.find(asset_id);
      if (it == by_id.end()) continue;
      auto& field = it->second->*(q.field);
      if (!field) field.emplace();
      field->push_back(std::move(value));
    }
  }
  return {};
}

// ---- Listings

// A statement's parameters as it is assembled: Add gives the placeholder.
struct Params {
  std::vector<Param> values;
  std::string Add(Param p, std::string_view cast = "") {
    values.push_back(std::move(p));
    return "$" + std::to_string(values.size()) + std::string(cast);
  }
};

// The assets a listing selects: "FROM assets a" with its joins, its
// conditions (each "AND"-joined), and the listing's order.
struct Filter {
  std::string from = "FROM assets a";
  std::vector<std::string> conds;
  ListOrder order = ListOrder::kNewest;

  std::string Where() const {
    std::string out;
    for (size_t i = 0; i < conds.size(); ++i) out += (i == 0 ? " WHERE " : " AND ") + conds[i];
    return out;
  }
};

Filter MakeFilter(const AssetQuery& q, Params& params) {
  Filter f;
  f.order = q.order;
  // A tag, project or category that no row can have selects nothing.
  if (!Holdable({q.tag, q.project_id, q.category})) {
    f.conds.push_back("false");
    return f;
  }
  if (!q.tag.empty()) {
    f.from += " JOIN asset_tags ft ON ft.asset_id = a.id JOIN tags ftg ON ftg.id = ft.tag_id";
    f.conds.push_back("ftg.name = " + params.Add(q.tag, "::text"));
  }
  if (!q.project_id.empty()) {
    f.from += " JOIN asset_projects fp ON fp.asset_id = a.id";
    f.conds.push_back("fp.project_id = " + params.Add(q.project_id, "::text"));
  }
  if (!q.category.empty()) f.conds.push_back("a.category = " + params.Add(q.category, "::text"));
  if (q.liked) f.conds.push_back("a.liked = " + params.Add(*q.liked, "::bigint"));
  if (!q.search.empty()) {
    // Not escaped: "%" and "_" in the search text act as wildcards.
    std::optional<std::string> like = LikePattern(q.search);
    if (!like) {
      f.conds.push_back("false");
      return f;
    }
    const std::string pattern = "kivo_fold(" + params.Add(std::move(*like), "::text") + ")";
    f.conds.push_back("(kivo_fold(a.original_name) LIKE " + pattern +
                      " ESCAPE '' OR kivo_fold(a.description) LIKE " + pattern + " ESCAPE '')");
  }
  return f;
}

// The key's columns as a page end reads them (times as text).
std::string_view KeyColumns(ListOrder order) {
  switch (order) {
    case ListOrder::kNewest:
    case ListOrder::kOldest: return "kivo_time(a.created_at), a.id";
    case ListOrder::kName: return "a.original_name, a.id";
    case ListOrder::kSize: return "a.size, kivo_time(a.created_at), a.id";
    case ListOrder::kRating: return "a.liked, kivo_time(a.created_at), a.id";
  }
  return {};
}

Status ScanPosition(const pg::Rows& rows, int row, ListPosition& p) {
  switch (p.order) {
    case ListOrder::kNewest:
    case ListOrder::kOldest: return rows.Scan(row, p.created_at, p.id);
    case ListOrder::kName: return rows.Scan(row, p.original_name, p.id);
    case ListOrder::kSize: return rows.Scan(row, p.size, p.created_at, p.id);
    case ListOrder::kRating: return rows.Scan(row, p.liked, p.created_at, p.id);
  }
  return {};
}

enum class Bound { kAfter, kUpTo };

// The key's columns as bytes, for a position compared as SQLite compares
// text (AddBound).
std::string_view KeyBytes(ListOrder order) {
  switch (order) {
    case ListOrder::kNewest:
    case ListOrder::kOldest:
      return "convert_to(kivo_time(a.created_at), 'UTF8'), convert_to(a.id, 'UTF8')";
    case ListOrder::kName: return "convert_to(a.original_name, 'UTF8'), convert_to(a.id, 'UTF8')";
    case ListOrder::kSize:
      return "a.size, convert_to(kivo_time(a.created_at), 'UTF8'), convert_to(a.id, 'UTF8')";
    case ListOrder::kRating:
      return "a.liked, convert_to(kivo_time(a.created_at), 'UTF8'), convert_to(a.id, 'UTF8')";
  }
  return {};
}

// Bounds f by the position p of its order: the rows after p, or those up
// to and including it. A position's texts may be any bytes (a cursor is
// the client's): SQLite compares them as bytes with the stored texts. A
// position whose created_at is a time as the catalogue writes them and
// whose texts PostgreSQL can hold (every position the catalogue gives) is
// compared with the typed columns, which the order's index answers; any
// other is compared as bytes, as SQLite does, row by row (note 7).
void AddBound(Filter& f, Params& params, Bound bound, const ListPosition& p) {
  const Ordering& o = OrderingOf(p.order);
  const char* cmp = bound == Bound::kAfter ? (o.descending ? "<" : ">")
                                           : (o.descending ? ">=" : "<=");
  const bool by_name = p.order == ListOrder::kName;
  const bool typed = Holdable({p.id, p.original_name}) &&
                     (by_name || IsCatalogueTime(p.created_at));
  auto text = [&](const std::string& value, std::string_view cast) {
    return typed ? params.Add(value, cast) : params.Add(ByteaText(value), "::bytea");
  };
  std::string values;
  switch (p.order) {
    case ListOrder::kNewest:
    case ListOrder::kOldest:
      values = text(p.created_at, "::timestamptz") + ", " + text(p.id, "::text");
      break;
    case ListOrder::kName:
      values = text(p.original_name, "::text") + ", " + text(p.id, "::text");
      break;
    case ListOrder::kSize:
    case ListOrder::kRating:
      values = params.Add(p.order == ListOrder::kSize ? p.size : p.liked, "::bigint") + ", " +
               text(p.created_at, "::timestamptz") + ", " + text(p.id, "::text");
      break;
  }
  const std::string_view key = typed ? o.key : KeyBytes(p.order);
  f.conds.push_back("(" + std::string(key) + ") " + cmp + " (" + values + ")");
}

std::string OrderBy(const Filter& f) {
  return " ORDER BY " + std::string(OrderingOf(f.order).by);
}

// A read transaction on a leased connection: one snapshot for every
// statement (note 3), taken by the first that reads, and read only, so
// that a write there fails, as on SQLite's readers. Member order is
// release order in reverse: the transaction ends, then the connection goes
// back.
struct Snapshot {
  std::optional<Pool::Lease> lease;
  std::optional<pg::Transaction> tx;

  static Result<Snapshot> Begin(Pool& pool) {
    Snapshot s;
    auto lease = pool.Acquire();
    if (!lease) return Fail(std::move(lease).error().Wrap("begin read tx"));
    s.lease.emplace(std::move(*lease));
    auto tx = pg::Transaction::Begin(**s.lease, Isolation::kRepeatableRead);
    if (!tx) return Fail(std::move(tx).error().Wrap("begin read tx"));
    s.tx.emplace(std::move(*tx));
    if (auto st = Run(s.conn(), "begin read tx", "SET TRANSACTION READ ONLY"); !st) {
      return Fail(std::move(st).error());
    }
    return s;
  }
  Connection& conn() { return **lease; }
};

// The rows of a cursor: a listing through a server-side cursor, a batch at
// a time, or a list of ids read one by one.
class CursorRows final : public AssetCursor::Rows {
 public:
  explicit CursorRows(Snapshot snapshot) : snapshot_(std::move(snapshot)) {}

  static constexpr const char* kCursor = "kivo_listing";

  Status Declare(const std::string& select, const std::vector<Param>& params) {
    auto declared = RunParams(snapshot_.conn(), "list assets",
                              std::string("DECLARE ") + kCursor + " NO SCROLL CURSOR FOR " + select,
                              params);
    if (!declared) return Fail(std::move(declared).error());
    listing_ = true;
    return {};
  }
  void SetIds(std::vector<std::string> ids) { ids_ = std::move(ids); }

  Result<std::optional<models::Asset>> Next() override {
    if (!listing_) {
      while (next_id_ < ids_.size()) {
        PgSession session(snapshot_.conn());
        auto a = ops::GetAsset(session, ids_[next_id_++]);
        if (!a || *a) return a;
      }
      return std::nullopt;
    }
    if (batch_.empty() && !ended_) {
      if (auto st = Fetch(); !st) return Fail(std::move(st).error());
    }
    if (batch_.empty()) return std::nullopt;
    models::Asset a = std::move(batch_.front());
    batch_.pop_front();
    return a;
  }

 private:
  Status Fetch() {
    auto rows = Run(snapshot_.conn(), "list assets",
                    "FETCH " + std::to_string(kBatch) + " FROM " + kCursor);
    if (!rows) return Fail(std::move(rows).error());
    if (rows->size() < kBatch) ended_ = true;
    for (int r = 0; r < rows->size(); ++r) {
      models::Asset& a = batch_.emplace_back();
      if (auto st = ScanAsset(*rows, r, a); !st) {
        return Fail(std::move(st).error().Wrap("scan asset"));
      }
    }
    if (batch_.empty()) return {};
    return FillBatchLists(snapshot_.conn(), batch_);
  }

  Snapshot snapshot_;
  bool listing_ = false;
  bool ended_ = false;
  std::deque<models::Asset> batch_;
  std::vector<std::string> ids_;
  size_t next_id_ = 0;
};

// Where a page of at most limit rows of f ends: its last row when it has
// limit rows, and whether a row of f follows that one.
struct PageEnd {
  std::optional<ListPosition> last;
  bool more = false;
};

Result<PageEnd> FindPageEnd(Connection& conn, const Filter& f, Params params, size_t limit) {
  const std::string offset = params.Add(static_cast<int64_t>(limit - 1), "::bigint");
  auto rows = RunParams(conn, "list assets",
                        "SELECT " + std::string(KeyColumns(f.order)) + " " + f.from + f.Where() +
                            OrderBy(f) + " LIMIT 2 OFFSET " + offset,
                        params.values);
  if (!rows) return Fail(std::move(rows).error());
  PageEnd end;
  for (int r = 0; r < rows->size(); ++r) {
    ListPosition p;
    p.order = f.order;
    if (auto st = ScanPosition(*rows, r, p); !st) {
      return Fail(std::move(st).error().Wrap("scan asset"));
    }
    if (r == 0) {
      end.last = std::move(p);
    } else {
      end.more = true;
    }
  }
  return end;
}

// A search longer than kMaxSearchBytes, refused in SQLite's words for a
// pattern past its limit.
Error TooLongSearch() {
  return Error("LIKE or GLOB pattern too complex");
}

// An advisory lock held on its own connection until the lease goes.
class AdvisoryLease final : public Catalogue::AssetLease {
 public:
  AdvisoryLease(Pool::Lease lease, std::string id) : lease_(std::move(lease)), id_(std::move(id)) {}
  ~AdvisoryLease() override {
    // Ignoring errors on purpose: a lost connection has dropped its session
    // locks with it, and a pool gives a connection back only after a
    // successful probe.
    (void)lease_->Exec("SELECT pg_advisory_unlock(hashtextextended($1, 0))", id_);
  }

 private:
  Pool::Lease lease_;
  std::string id_;
};

}  // namespace

Result<std::unique_ptr<PgCatalogue>> PgCatalogue::Open(std::string_view url) {
  auto pool = Pool::Open(url, kConnections);
  if (!pool) return Fail(std::move(pool).error().Wrap("open db"));
  {
    auto conn = (*pool)->Acquire();
    if (!conn) return Fail(std::move(conn).error().Wrap("open db"));
    if (auto st = (*conn)->ExecScript(SchemaScript(Dialect::kPostgres)); !st) {
      return Fail(std::move(st).error().Wrap("apply schema"));
    }
  }
  auto locks = Pool::Open(url, kLockConnections);
  if (!locks) return Fail(std::move(locks).error().Wrap("open db"));
  return std::unique_ptr<PgCatalogue>(new PgCatalogue(std::move(*pool), std::move(*locks)));
}

uint64_t PgCatalogue::WriteGeneration() const {
  return generation_.fetch_add(1) + 1;
}

size_t PgCatalogue::MaxSearchBytes() const {
  return kMaxSearchBytes;
}

Status PgCatalogue::InsertAsset(models::Asset& a) {
  return ops::InsertAsset(backend_, a);
}

Result<std::optional<models::Asset>> PgCatalogue::GetAsset(const std::string& id) {
  return ops::GetAsset(backend_, id);
}

Result<AssetCursor> PgCatalogue::OpenAssetList(const AssetQuery& query, const ListPage& page) {
  if (query.search.size() > kMaxSearchBytes) return Fail(TooLongSearch().Wrap("list assets"));
  auto snapshot = Snapshot::Begin(*pool_);
  if (!snapshot) return Fail(std::move(snapshot).error());
  Params params;
  Filter filter = MakeFilter(query, params);
  if (page.after) {
    if (page.after->order != query.order) {
      return Fail("list assets: the position is of another order");
    }
    AddBound(filter, params, Bound::kAfter, *page.after);
  }
  std::optional<ListPosition> next_page;
  if (page.limit) {
    auto end = FindPageEnd(snapshot->conn(), filter, params, *page.limit);
    if (!end) return Fail(std::move(end).error());
    if (end->last) AddBound(filter, params, Bound::kUpTo, *end->last);
    if (end->more) next_page = std::move(end->last);
  }
  auto rows = std::make_unique<CursorRows>(std::move(*snapshot));
  if (auto st = rows->Declare(std::string("SELECT ") + kAssetColumns + " " + filter.from +
                                  filter.Where() + OrderBy(filter),
                              params.values);
      !st) {
    return Fail(std::move(st).error());
  }
  return AssetCursor(std::move(rows), std::move(next_page));
}

Result<AssetCursor> PgCatalogue::OpenAssetsByID(std::vector<std::string> ids) {
  auto snapshot = Snapshot::Begin(*pool_);
  if (!snapshot) return Fail(std::move(snapshot).error());
  auto rows = std::make_unique<CursorRows>(std::move(*snapshot));
  rows->SetIds(std::move(ids));
  return AssetCursor(std::move(rows));
}

Status PgCatalogue::ReadAssetIndex(const AssetQuery& query, AssetIndexVisitor& visitor) {
  if (query.search.size() > kMaxSearchBytes) return Fail(TooLongSearch().Wrap("asset index"));
  auto snapshot = Snapshot::Begin(*pool_);
  if (!snapshot) return Fail(std::move(snapshot).error());
  Connection& conn = snapshot->conn();
  Params params;
  const Filter filter = MakeFilter(query, params);
  if (auto st = RunParams(conn, "asset index",
                          "DECLARE kivo_index NO SCROLL CURSOR FOR SELECT a.id, a.category, "
                          "kivo_time(a.created_at) " +
                              filter.from + filter.Where() + OrderBy(filter),
                          params.values);
      !st) {
    return Fail(std::move(st).error());
  }
  // The listing's ids by position, for the memberships that follow.
  std::unordered_map<std::string, size_t> position;
  for (;;) {
    auto rows = Run(conn, "asset index", "FETCH 10000 FROM kivo_index");
    if (!rows) return Fail(std::move(rows).error());
    for (int r = 0; r < rows->size(); ++r) {
      std::string id, category, created_at;
      if (auto st = rows->Scan(r, id, category, created_at); !st) {
        return Fail(std::move(st).error().Wrap("asset index"));
      }
      if (auto st = visitor.Asset(id, category, created_at); !st) return st;
      position.emplace(std::move(id), position.size());
    }
    if (rows->size() < 10000) break;
  }
  if (position.empty()) return {};
  auto members = RunParams(conn, "asset index",
                           "SELECT a.id, lp.project_id " + filter.from +
                               " JOIN asset_projects lp ON lp.asset_id = a.id JOIN projects lv "
                               "ON lv.id = lp.project_id" +
                               filter.Where(),
                           params.values);
  if (!members) return Fail(std::move(members).error());
  for (int r = 0; r < members->size(); ++r) {
    std::string id, project_id;
    if (auto st = members->Scan(r, id, project_id); !st) {
      return Fail(std::move(st).error().Wrap("asset index"));
    }
    auto it = position.find(id);
    if (it == position.end()) return Fail("asset index: a membership of an asset not listed");
    if (auto st = visitor.Member(it->second, project_id); !st) return st;
  }
  return {};
}

Result<std::optional<models::Asset>> PgCatalogue::UpdateAsset(const std::string& id,
                                                              const AssetChanges& changes) {
  return ops::UpdateAsset(backend_, id, changes);
}

Status PgCatalogue::UpdateAssetCategory(const std::string& id, const std::string& category) {
  return ops::UpdateAssetCategory(backend_, id, category);
}

Status PgCatalogue::DeleteAsset(const std::string& id) {
  return ops::DeleteAsset(backend_, id);
}

Result<std::optional<std::vector<std::string>>> PgCatalogue::ListTags() {
  return ops::ListTags(backend_);
}

Status PgCatalogue::InsertProject(models::Project& p) {
  return ops::InsertProject(backend_, p);
}

Result<std::optional<std::vector<models::Project>>> PgCatalogue::ListProjects() {
  return ops::ListProjects(backend_);
}

Result<std::vector<ProjectCount>> PgCatalogue::CountProjectMembers() {
  return ops::CountProjectMembers(backend_);
}

Status PgCatalogue::RenameProject(const std::string& id, const std::string& name) {
  return ops::RenameProject(backend_, id, name);
}

Status PgCatalogue::DeleteProject(const std::string& id) {
  return ops::DeleteProject(backend_, id);
}

Status PgCatalogue::LinkAssets(const std::string& id, const std::string& other_id) {
  return ops::LinkAssets(backend_, id, other_id);
}

Status PgCatalogue::UnlinkAssets(const std::string& id, const std::string& other_id) {
  return ops::UnlinkAssets(backend_, id, other_id);
}

Result<std::vector<models::Asset>> PgCatalogue::LinkedAssets(const std::string& asset_id) {
  return ops::LinkedAssets(backend_, asset_id);
}

Status PgCatalogue::InsertAssetNote(models::AssetNote& n) {
  return ops::InsertAssetNote(backend_, n);
}

Result<std::vector<models::AssetNote>> PgCatalogue::ListAssetNotes(const std::string& asset_id) {
  return ops::ListAssetNotes(backend_, asset_id);
}

Status PgCatalogue::UpdateAssetNote(const std::string& asset_id, const std::string& note_id,
                                    const std::optional<std::string>& body,
                                    std::optional<bool> resolved) {
  return ops::UpdateAssetNote(backend_, asset_id, note_id, body, resolved);
}

Status PgCatalogue::DeleteAssetNote(const std::string& asset_id, const std::string& note_id) {
  return ops::DeleteAssetNote(backend_, asset_id, note_id);
}

Status PgCatalogue::InsertAssetDistribution(models::AssetDistribution& d) {
  return ops::InsertAssetDistribution(backend_, d);
}

Result<std::vector<models::AssetDistribution>> PgCatalogue::ListAssetDistributions(
    const std::string& asset_id) {
  return ops::ListAssetDistributions(backend_, asset_id);
}

Status PgCatalogue::DeleteAssetDistribution(const std::string& asset_id,
                                            const std::string& distribution_id) {
  return ops::DeleteAssetDistribution(backend_, asset_id, distribution_id);
}

Result<std::unique_ptr<Catalogue::AssetLease>> PgCatalogue::LockAsset(const std::string& id) {
  // No asset has such an id, nor files named by it: nothing to hold.
  if (!Holdable(id)) return std::make_unique<AssetLease>();
  auto lease = locks_->Acquire();
  if (!lease) return Fail(std::move(lease).error().Wrap("lock asset"));
  if (auto st = Run(**lease, "lock asset", "SELECT pg_advisory_lock(hashtextextended($1, 0))", id);
      !st) {
    return Fail(std::move(st).error());
  }
  return std::make_unique<AdvisoryLease>(std::move(*lease), id);
}

Result<std::vector<models::AssetVersion>> PgCatalogue::ListAssetVersions(
    const std::string& asset_id) {
  return ops::ListAssetVersions(backend_, asset_id);
}

Result<std::optional<models::AssetVersion>> PgCatalogue::GetAssetVersion(
    const std::string& asset_id, int64_t version) {
  return ops::GetAssetVersion(backend_, asset_id, version);
}

Status PgCatalogue::DeleteAssetVersion(const std::string& asset_id, int64_t version) {
  return ops::DeleteAssetVersion(backend_, asset_id, version);
}

Status PgCatalogue::CommitReplacement(models::AssetVersion& record, const models::Asset& next) {
  return ops::CommitReplacement(backend_, record, next);
}

Result<CatalogueFiles> PgCatalogue::ListCatalogueFiles() {
  return ops::ListCatalogueFiles(backend_);
}

Status PgCatalogue::RaiseAssetVersion(const std::string& id, int64_t version) {
  return ops::RaiseAssetVersion(backend_, id, version);
}

}  // namespace kivo::db
