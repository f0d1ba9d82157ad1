#include <string_view>
#include <unordered_map>

#include "db/internal.h"
#include "util/clock.h"

namespace kivo::db {
namespace {

// The fourteen columns of a row of `assets`, in the order ScanAsset reads.
Status ScanAsset(Statement& st, models::Asset& a) {
  return st.Scan(a.ID, a.Filename, a.OriginalName, a.MimeType, a.Category,
                 a.Size, a.Description, a.License, a.Source, a.Version,
                 a.Liked, a.Thumbnail, a.CreatedAt, a.UpdatedAt);
}

// Fills the three lists of a record read from `assets`. The first failure
// is returned unchanged. ProjectIDs is always present, [] when none.
Status FillLists(Conn& c, models::Asset& a) {
  auto tags = unlocked::TagsForAsset(c, a.ID);
  if (!tags) return Fail(std::move(tags.error()));
  auto projects = unlocked::ProjectsForAsset(c, a.ID);
  if (!projects) return Fail(std::move(projects.error()));
  auto links = unlocked::LinkedAssetIDs(c, a.ID);
  if (!links) return Fail(std::move(links.error()));

  a.Tags = std::move(*tags);
  a.ProjectIDs.emplace();
  if (*projects) {
    for (auto& p : **projects) a.ProjectIDs->push_back(std::move(p.ID));
  }
  a.LinkedAssetIDs = std::move(*links);
  return {};
}

// The select list of a listing, up to its FROM clause.
constexpr const char* kAssetColumns =
    "SELECT DISTINCT a.id, a.filename, a.original_name, a.mime_type, "
    "a.category, a.size, a.description, a.license, a.source, a.version, "
    "a.liked, a.thumbnail, a.created_at, a.updated_at\n";

// The assets a listing selects, shared by its query for the rows and its
// queries for the three lists, so that all four see the same set.
// from_where is "FROM assets a", the joins and the conditions; args are the
// values of its "?" in order. Assembled from fixed pieces only.
struct AssetFilter {
  std::string from_where;
  std::vector<Value> args;
};

AssetFilter MakeFilter(const std::string& search, const std::string& category,
                       const std::string& project_id, const std::string& tag,
                       std::optional<int64_t> liked) {
  AssetFilter f{"FROM assets a", {}};
  std::vector<std::string> conds;
  if (!tag.empty()) {
    f.from_where += " JOIN asset_tags ft ON ft.asset_id = a.id JOIN tags ftg ON ftg.id = ft.tag_id";
  }
  if (!project_id.empty()) f.from_where += " JOIN asset_projects fp ON fp.asset_id = a.id";
  if (!tag.empty()) {
    conds.push_back("ftg.name = ?");
    f.args.emplace_back(tag);
  }
  if (!project_id.empty()) {
    conds.push_back("fp.project_id = ?");
    f.args.emplace_back(project_id);
  }
  if (!category.empty()) {
    conds.push_back("a.category = ?");
    f.args.emplace_back(category);
  }
  if (liked) {
    conds.push_back("a.liked = ?");
    f.args.emplace_back(*liked);
  }
  if (!search.empty()) {
    // Not escaped: "%" and "_" in the search text act as wildcards.
    conds.push_back("(a.original_name LIKE ? OR a.description LIKE ?)");
    std::string pattern = "%" + search + "%";
    f.args.emplace_back(pattern);
    f.args.emplace_back(std::move(pattern));
  }
  for (size_t i = 0; i < conds.size(); ++i) {
    f.from_where += i == 0 ? " WHERE " : " AND ";
    f.from_where += conds[i];
  }
  return f;
}

// One of the three lists of a record, and the query that gives its rows for
// every asset of a filter at once.
struct ListQuery {
  std::optional<std::vector<std::string>> models::Asset::*field;
  std::string sql;      // rows of (asset id, value), each asset's in list order
  int filter_uses;      // how often the filter's subquery appears in sql
  std::string_view context;       // of preparing, binding and stepping
  std::string_view scan_context;  // of reading a row
};

// The three list queries for the assets of the subquery ids (the filter's
// "SELECT a.id ..."). Each orders an asset's rows as the single-asset reads
// do: tags by name, projects by project name, links by id; the link rows
// are the pairs in both directions, each linked id once.
std::vector<ListQuery> ListQueries(const std::string& ids) {
  return {
      {&models::Asset::Tags,
       "SELECT at.asset_id, t.name FROM asset_tags at JOIN tags t ON t.id = at.tag_id\n"
       "WHERE at.asset_id IN (" + ids + ") ORDER BY at.asset_id, t.name",
       1, "tags for asset", "scan tag"},
      {&models::Asset::ProjectIDs,
       "SELECT ap.asset_id, p.id FROM asset_projects ap JOIN projects p ON p.id = ap.project_id\n"
       "WHERE ap.asset_id IN (" + ids + ") ORDER BY ap.asset_id, p.name",
       1, "projects for asset", "scan project"},
      {&models::Asset::LinkedAssetIDs,
       "SELECT asset_id_a, asset_id_b FROM asset_links WHERE asset_id_a IN (" + ids + ")\n"
       "UNION\n"
       "SELECT asset_id_b, asset_id_a FROM asset_links WHERE asset_id_b IN (" + ids + ")\n"
       "ORDER BY 1, 2",
       2, "linked asset ids", "scan linked asset id"},
  };
}

// Runs one list query and appends each row's value to the list of the
// record with that id (records not in by_id are skipped). The statement is
// reset on return.
Status MergeList(Conn& c, const ListQuery& q, const AssetFilter& filter,
                 const std::unordered_map<std::string_view, models::Asset*>& by_id) {
  auto st = c.Prepare(q.sql);
  if (!st) return Fail(std::move(st.error()).Wrap(q.context));
  std::vector<Value> args;
  for (int i = 0; i < q.filter_uses; ++i) {
    args.insert(args.end(), filter.args.begin(), filter.args.end());
  }
  if (auto b = st->BindValues(args); !b) return Fail(std::move(b.error()).Wrap(q.context));
  std::string id, value;
  for (;;) {
    auto row = st->Step();
    if (!row) return Fail(std::move(row.error()).Wrap(q.context));
    if (!*row) return {};
    if (auto s = st->Scan(id, value); !s) return Fail(std::move(s.error()).Wrap(q.scan_context));
    auto it = by_id.find(id);
    if (it == by_id.end()) continue;
    auto& field = it->second->*q.field;
    if (!field) field.emplace();
    field->push_back(std::move(value));
  }
}

// Fills the three lists of every record of list, which holds exactly the
// assets filter selects, with one query per list: the same lists, in the
// same order and with the same absent and [] rules, as FillLists gives
// each record. The first failure is returned and list is then incomplete.
Status FillAllLists(Conn& c, const AssetFilter& filter, std::vector<models::Asset>& list) {
  std::unordered_map<std::string_view, models::Asset*> by_id;
  by_id.reserve(list.size());
  for (models::Asset& a : list) {
    a.ProjectIDs.emplace();  // [] when the asset is in no project
    by_id.emplace(a.ID, &a);
  }
  for (const ListQuery& q : ListQueries("SELECT a.id " + filter.from_where)) {
    if (auto s = MergeList(c, q, filter, by_id); !s) return s;
  }
  return {};
}

// Whether a row has the id. "update asset: %w".
Result<bool> AssetExists(Conn& c, const std::string& id) {
  auto st = PrepareBound(c, "update asset", "SELECT 1 FROM assets WHERE id = ?", id);
  if (!st) return Fail(std::move(st.error()));
  auto row = st->Step();
  if (!row) return Fail(std::move(row.error()).Wrap("update asset"));
  return *row;
}

}  // namespace

Status InsertAsset(DB& db, models::Asset& a) {
  a.CreatedAt = NowTimestamp();
  a.UpdatedAt = a.CreatedAt;
  Conn c = Lock(db);
  return ExecBound(c, "insert asset",
                   "INSERT INTO assets (id, filename, original_name, mime_type, "
                   "category, size, description, license, source, liked, "
                   "thumbnail, created_at, updated_at)\n"
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   a.ID, a.Filename, a.OriginalName, a.MimeType, a.Category,
                   a.Size, a.Description, a.License, a.Source, a.Liked,
                   a.Thumbnail, a.CreatedAt, a.UpdatedAt);
}

namespace unlocked {

Result<std::optional<models::Asset>> GetAsset(Conn& c, const std::string& id) {
  models::Asset a;
  {
    auto st = PrepareBound(
        c, "get asset",
        "SELECT id, filename, original_name, mime_type, category, size, "
        "description, license, source, version, liked, thumbnail, created_at, "
        "updated_at\n"
        "FROM assets WHERE id = ?",
        id);
    if (!st) return Fail(std::move(st.error()));
    auto row = st->Step();
    if (!row) return Fail(std::move(row.error()).Wrap("get asset"));
    if (!*row) return std::nullopt;
    if (auto s = ScanAsset(*st, a); !s) return Fail(std::move(s.error()).Wrap("get asset"));
  }  // the row's statement is reset before the lists are read
  if (auto s = FillLists(c, a); !s) return Fail(std::move(s.error()));
  return a;
}

}  // namespace unlocked

Result<std::optional<models::Asset>> GetAsset(DB& db, const std::string& id) {
  Conn c = LockReader(db);
  auto snapshot = ReadTransaction::Begin(c.statements());
  if (!snapshot) return Fail(std::move(snapshot.error()).Wrap("begin read tx"));
  return unlocked::GetAsset(c, id);
}

Result<std::optional<std::vector<models::Asset>>> ListAssets(
    DB& db, const std::string& search, const std::string& category,
    const std::string& project_id, const std::string& tag,
    std::optional<int64_t> liked) {
  const AssetFilter filter = MakeFilter(search, category, project_id, tag, liked);
  Conn c = LockReader(db);
  auto snapshot = ReadTransaction::Begin(c.statements());
  if (!snapshot) return Fail(std::move(snapshot.error()).Wrap("begin read tx"));
  std::vector<models::Asset> list;
  {
    auto st = c.Prepare(kAssetColumns + filter.from_where + " ORDER BY a.created_at DESC");
    if (!st) return Fail(std::move(st.error()).Wrap("list assets"));
    if (auto b = st->BindValues(filter.args); !b) {
      return Fail(std::move(b.error()).Wrap("list assets"));
    }
    auto rows = ReadAll<models::Asset>(*st, "scan asset", ScanAsset);
    if (!rows) return Fail(std::move(rows.error()));
    list = std::move(*rows);
  }  // the result set is closed before the lists are read
  if (list.empty()) return std::nullopt;
  if (auto s = FillAllLists(c, filter, list); !s) return Fail(std::move(s.error()));
  return list;
}

namespace unlocked {

Status UpdateAssetMeta(Conn& c, const std::string& id,
                       const std::optional<std::string>& description,
                       const std::optional<std::string>& license,
                       const std::optional<std::string>& source,
                       std::optional<int64_t> liked) {
  std::vector<std::string> sets;
  std::vector<Value> args;
  if (description) {
    sets.push_back("description = ?");
    args.emplace_back(*description);
  }
  if (license) {
    sets.push_back("license = ?");
    args.emplace_back(*license);
  }
  if (source) {
    sets.push_back("source = ?");
    args.emplace_back(*source);
  }
  if (liked) {
    sets.push_back("liked = ?");
    args.emplace_back(*liked);
  }
  if (sets.empty()) return {};  // nothing given: no statement, updated_at stays
  sets.push_back("updated_at = ?");
  args.emplace_back(NowTimestamp());
  args.emplace_back(id);

  std::string sql = "UPDATE assets SET ";
  for (size_t i = 0; i < sets.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += sets[i];
  }
  sql += " WHERE id = ?";

  auto st = c.Prepare(sql);
  if (!st) return Fail(std::move(st.error()).Wrap("update asset meta"));
  if (auto b = st->BindValues(args); !b) return Fail(std::move(b.error()).Wrap("update asset meta"));
  if (auto r = st->Exec(); !r) return Fail(std::move(r.error()).Wrap("update asset meta"));
  return {};
}

}  // namespace unlocked

Status UpdateAssetMeta(DB& db, const std::string& id,
                       const std::optional<std::string>& description,
                       const std::optional<std::string>& license,
                       const std::optional<std::string>& source,
                       std::optional<int64_t> liked) {
  Conn c = Lock(db);
  return unlocked::UpdateAssetMeta(c, id, description, license, source, liked);
}

Result<std::optional<models::Asset>> UpdateAsset(DB& db, const std::string& id,
                                                 const AssetChanges& changes) {
  Conn c = Lock(db);
  auto tx = Transaction::Begin(c.statements());
  if (!tx) return Fail(std::move(tx.error()).Wrap("begin tx"));
  // The write lock is held from here on, so the row cannot go away before
  // the commit: a missing row is found here or never.
  auto exists = AssetExists(c, id);
  if (!exists) return Fail(std::move(exists.error()));
  if (!*exists) return std::nullopt;

  if (auto st = unlocked::UpdateAssetMeta(c, id, changes.Description, changes.License,
                                          changes.Source, changes.Liked);
      !st) {
    return Fail(std::move(st.error()));
  }
  if (changes.Tags) {
    if (auto st = unlocked::SetAssetTags(c, id, *changes.Tags); !st) return Fail(std::move(st.error()));
  }
  if (changes.ProjectIDs) {
    if (auto st = unlocked::SetAssetProjects(c, id, *changes.ProjectIDs); !st) {
      return Fail(std::move(st.error()));
    }
  }
  auto updated = unlocked::GetAsset(c, id);
  if (!updated) return Fail(std::move(updated.error()));
  if (auto st = tx->Commit(); !st) return Fail(std::move(st.error()));
  return updated;
}

Status UpdateAssetCategory(DB& db, const std::string& id, const std::string& category) {
  std::string now = NowTimestamp();
  Conn c = Lock(db);
  return ExecBound(c, "update asset category",
                   "UPDATE assets SET category = ?, updated_at = ? WHERE id = ?",
                   category, now, id);
}

Status DeleteAsset(DB& db, const std::string& id) {
  Conn c = Lock(db);
  return ExecBound(c, "delete asset", "DELETE FROM assets WHERE id = ?", id);
}

Status SetAssetCurrentFile(DB& db, const std::string& id,
                           const std::string& filename,
                           const std::string& original_name,
                           const std::string& mime_type,
                           const std::string& category, int64_t size,
                           int64_t version) {
  std::string now = NowTimestamp();
  Conn c = Lock(db);
  return ExecBound(c, "set asset current file",
                   "UPDATE assets SET filename = ?, original_name = ?, "
                   "mime_type = ?, category = ?, size = ?, version = ?, "
                   "updated_at = ?\n"
                   "WHERE id = ?",
                   filename, original_name, mime_type, category, size, version,
                   now, id);
}

}  // namespace kivo::db
