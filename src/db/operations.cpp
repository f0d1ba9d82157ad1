/*
 * Carries out the catalogue's reads and writes of assets, links, notes, distributions, tags,
 * projects and file versions as SQL statements. An operation given a Backend opens its own
 * session, while one given a Session runs on its caller's, so several steps can share one snapshot
 * or one transaction. Arguments bind to the "?" marks in the order they are passed, and rows are
 * scanned by column position, so a statement's text, its arguments and its scan function must
 * change together. Single-statement writes go through WriteOne or WriteOneProject without an
 * explicit transaction; the multi-step ones call Begin, and keep their work only by reaching
 * Commit. Failures travel back as Result or Status values, and an early return before Commit is
 * how a transaction is given up.
 */
#include "db/operations.h"

#include <set>
#include <utility>

#include "util/clock.h"

namespace kivo::db::ops {
namespace {

// Reads every row of rows with read(rows, record): a failure of read is
// wrapped with scan_context, one of stepping carries the statement's.
template <typename T, typename ReadRow>
Result<std::vector<T>> ReadAll(Result<Rows> rows, std::string_view scan_context, ReadRow read) {
  // A statement that failed to start arrives here, so callers can pass the result of Run straight
  // in. Its error goes on unchanged, as it already carries the statement's context. Since rows is
  // held by value, the cursor is finished by the time the caller runs its next statement.
  if (!rows) return Fail(std::move(rows).error());
  std::vector<T> out;
  for (;;) {
    auto row = rows->Next();
    if (!row) return Fail(std::move(row).error());
    // Next has three outcomes: an error, false at the end of the rows, or true with a row ready to
    // scan. No rows at all therefore gives an empty vector, not a failure.
    if (!*row) return out;
    // A fresh record for each row, so nothing from the previous row can remain in it.
    T rec{};
    if (auto st = read(*rows, rec); !st) return Fail(std::move(st).error().Wrap(scan_context));
    out.push_back(std::move(rec));
  }
}

// The first row of rows read with read, or nullopt when there is none;
// failures wrapped with context.
template <typename T, typename ReadRow>
Result<std::optional<T>> ReadOne(Result<Rows> rows, std::string_view context, ReadRow read) {
  if (!rows) return Fail(std::move(rows).error());
  auto row = rows->Next();
  if (!row) return Fail(std::move(row).error());
  // No row is a success holding an empty optional. Callers have to test twice: the Result for
  // failure, then the optional for absence. Rows after the first are never looked at.
  if (!*row) return std::nullopt;
  T rec{};
  if (auto st = read(*rows, rec); !st) return Fail(std::move(st).error().Wrap(context));
  return rec;
}

// Turns an empty list into nullopt, for results that tell "no list" from a list with entries. A
// caller of such a function never receives a present but empty vector.
template <typename T>
std::optional<std::vector<T>> AbsentIfEmpty(std::vector<T> list) {
  if (list.empty()) return std::nullopt;
  return list;
}

// Drops the count of changed rows and keeps only the failure. A statement that matched nothing is
// thus a success; where zero rows matters, the count is checked directly, as in WriteOneProject
// and CommitReplacement.
Status Done(Result<int64_t> changed) {
  if (!changed) return Fail(std::move(changed).error());
  return {};
}

// Runs one statement that gives no rows on a connection of its own.
template <typename... Args>
Status WriteOne(Backend& b, std::string_view context, const Sql& sql, const Args&... args) {
  // The one context names both the failure to get a session and the failure of the statement.
  // There is no Begin here, so an operation that needs two writes to stand or fall together cannot
  // be built from two calls of this.
  auto s = b.Write(context);
  if (!s) return Fail(std::move(s).error());
  return Done((*s)->Exec(context, sql, args...));
}

// For statements that select a single text column, such as a name or an id.
Status ScanText(Rows& r, std::string& s) {
  return r.Scan(s);
}

// Expects id, name, description and created_at in that order; ProjectsForAsset and ListProjects
// both select them so.
Status ScanProject(Rows& r, models::Project& p) {
  return r.Scan(p.ID, p.Name, p.Description, p.CreatedAt);
}

// The fourteen columns of a row of `assets`, in the order ScanAsset reads.
Status ScanAsset(Rows& r, models::Asset& a) {
  // Tags, ProjectIDs and LinkedAssetIDs are not columns of this row. GetAsset fills them from
  // further statements.
  return r.Scan(a.ID, a.Filename, a.OriginalName, a.MimeType, a.Category, a.Size, a.Description,
                a.License, a.Source, a.Version, a.Liked, a.Thumbnail, a.CreatedAt, a.UpdatedAt);
}

// A link is stored once, smaller id first; std::string compares bytes as
// unsigned, as the table's CHECK does (BINARY in SQLite, COLLATE "C" in
// PostgreSQL).
std::pair<const std::string&, const std::string&> Canonical(const std::string& a,
                                                            const std::string& b) {
  // For example, ("7f", "3c") and ("3c", "7f") both give ("3c", "7f"), so either order of
  // arguments reaches the same row. The pair holds references to the arguments, not copies, and
  // must not outlive them.
  if (b < a) return {b, a};
  return {a, b};
}

}  // namespace

// ---- One asset read whole

Result<std::optional<std::vector<std::string>>> TagsForAsset(Session& s,
                                                             const std::string& asset_id) {
  static const Sql kSql(
      "SELECT t.name FROM tags t\n"
      "JOIN asset_tags at ON at.tag_id = t.id\n"
      "WHERE at.asset_id = ? ORDER BY t.name");
  // An id that Holds refuses gets the same answer as an asset without tags, and no statement is
  // run for it.
  if (!s.Holds({asset_id})) return std::nullopt;
  auto names = ReadAll<std::string>(s.Run("tags for asset", kSql, asset_id), "scan tag", ScanText);
  if (!names) return Fail(std::move(names).error());
  return AbsentIfEmpty(std::move(*names));
}

// Gives whole project rows, in the order of their names. GetAsset does not use it, because an
// asset carries only the ids of its projects and has its own statement for those.
Result<std::optional<std::vector<models::Project>>> ProjectsForAsset(Session& s,
                                                                     const std::string& asset_id) {
  static const Sql kSql(
      "SELECT p.id, p.name, p.description, {time:p.created_at} FROM projects p\n"
      "JOIN asset_projects ap ON ap.project_id = p.id\n"
      "WHERE ap.asset_id = ? ORDER BY p.name");
  if (!s.Holds({asset_id})) return std::nullopt;
  auto list = ReadAll<models::Project>(s.Run("projects for asset", kSql, asset_id), "scan project",
                                       ScanProject);
  if (!list) return Fail(std::move(list).error());
  return AbsentIfEmpty(std::move(*list));
}

// With the rows (a, b) and (b, c), asking for b takes c from the first half and a from the second,
// and the final ORDER BY sorts the joined result to a, c. The id is bound twice, once for each
// half.
Result<std::optional<std::vector<std::string>>> LinkedAssetIDs(Session& s,
                                                               const std::string& asset_id) {
  // Each pair is stored once: the partners are the other side of the rows
  // that hold the asset on either side.
  static const Sql kSql(
      "SELECT asset_id_b FROM asset_links WHERE asset_id_a = ?\n"
      "UNION\n"
      "SELECT asset_id_a FROM asset_links WHERE asset_id_b = ?\n"
      "ORDER BY 1");
  if (!s.Holds({asset_id})) return std::nullopt;
  auto ids = ReadAll<std::string>(s.Run("linked asset ids", kSql, asset_id, asset_id),
                                  "scan linked asset id", ScanText);
  if (!ids) return Fail(std::move(ids).error());
  return AbsentIfEmpty(std::move(*ids));
}

// Reads the asset's row first and its lists after, all on the caller's session. UpdateAsset relies
// on this to read back its own changes before they are committed. For a consistent asset the
// session must hold one snapshot or transaction across the four statements.
Result<std::optional<models::Asset>> GetAsset(Session& s, const std::string& id) {
  static const Sql kAsset(
      "SELECT id, filename, original_name, mime_type, category, size, description, license, "
      "source, version, liked, thumbnail, {time:created_at}, {time:updated_at}\n"
      "FROM assets WHERE id = ?");
  // The ids of the asset's projects, in the order of their names.
  static const Sql kProjectIDs(
      "SELECT p.id FROM projects p\n"
      "JOIN asset_projects ap ON ap.project_id = p.id\n"
      "WHERE ap.asset_id = ? ORDER BY p.name");
  if (!s.Holds({id})) return std::nullopt;
  // Each statement's rows end before the next statement runs.
  auto found = ReadOne<models::Asset>(s.Run("get asset", kAsset, id), "get asset", ScanAsset);
  // Covers both a failed read and a missing asset, since found already holds the right answer for
  // each. The three list statements are run only for an asset that exists.
  if (!found || !*found) return found;
  // Refers into found, so filling a below completes the value that is returned at the end.
  models::Asset& a = **found;
  auto tags = TagsForAsset(s, id);
  if (!tags) return Fail(std::move(tags).error());
  auto projects = ReadAll<std::string>(s.Run("projects for asset", kProjectIDs, id), "scan project",
                                       ScanText);
  if (!projects) return Fail(std::move(projects).error());
  auto links = LinkedAssetIDs(s, id);
  if (!links) return Fail(std::move(links).error());
  // Tags and links stay absent when there are none, whereas the project ids are always a list,
  // which is why that statement goes through ReadAll without AbsentIfEmpty.
  a.Tags = std::move(*tags);
  a.ProjectIDs = std::move(*projects);  // [] when none
  a.LinkedAssetIDs = std::move(*links);
  return found;
}

Result<std::optional<models::Asset>> GetAsset(Backend& b, const std::string& id) {
  // The true asks for one snapshot over all the statements of the session, so the row and its
  // lists belong to the same moment. Reads of a single statement in this code pass false.
  auto s = b.Read("get asset", true);
  if (!s) return Fail(std::move(s).error());
  return GetAsset(**s, id);
}

// ---- Links

Status LinkAssets(Backend& b, const std::string& id, const std::string& other_id) {
  // Tested before the pair is ordered, since two equal ids have no smaller side and could not form
  // a valid row.
  if (id == other_id) return Fail("cannot link an asset to itself");
  // Without this step the link from a to b and the link from b to a would be different rows to the
  // insert, and the duplicate would not be recognised. The names refer to id and other_id, which
  // live through the call.
  auto [first, second] = Canonical(id, other_id);
  // An existing pair is left as it is; a missing asset still fails on the
  // foreign key.
  static const Sql kSql("INSERT OR IGNORE INTO asset_links (asset_id_a, asset_id_b) VALUES (?, ?)");
  return WriteOne(b, "link assets", kSql, first, second);
}

// Removes the link whichever way round the two ids are given. A pair that is not linked, or an id
// that Holds refuses, counts as success.
Status UnlinkAssets(Backend& b, const std::string& id, const std::string& other_id) {
  if (!b.Holds({id, other_id})) return {};
  auto [first, second] = Canonical(id, other_id);
  static const Sql kSql("DELETE FROM asset_links WHERE asset_id_a = ? AND asset_id_b = ?");
  return WriteOne(b, "unlink assets", kSql, first, second);
}

// Finds the partners' ids and then reads each partner whole, in id order, all on one snapshot.
// Each partner found costs four statements, so three partners take thirteen with the first one;
// keep that in mind before using it on long lists.
Result<std::vector<models::Asset>> LinkedAssets(Backend& b, const std::string& asset_id) {
  auto s = b.Read("linked asset ids", true);
  if (!s) return Fail(std::move(s).error());
  auto ids = LinkedAssetIDs(**s, asset_id);
  if (!ids) return Fail(std::move(ids).error());
  std::vector<models::Asset> out;
  // LinkedAssetIDs says "none" with nullopt, but this function's answer for none is an empty
  // vector.
  if (!*ids) return out;
  out.reserve((*ids)->size());
  for (const std::string& id : **ids) {
    auto a = GetAsset(**s, id);
    if (!a) return Fail(std::move(a).error());
    // A partner that cannot be found is left out (the cascade normally
    // keeps such rows from existing).
    if (*a) out.push_back(std::move(**a));
  }
  return out;
}

// ---- Notes

Status InsertAssetNote(Backend& b, models::AssetNote& n) {
  // Both times are written into the caller's record, which then matches the stored row without a
  // second read. They are equal on a new note, and are set even if the insert then fails. The id
  // must already be in the record.
  n.CreatedAt = NowTimestamp();
  n.UpdatedAt = n.CreatedAt;
  static const Sql kSql(
      "INSERT INTO asset_notes (id, asset_id, body, resolved, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?)");
  return WriteOne(b, "insert asset note", kSql, n.ID, n.AssetID, n.Body, n.Resolved, n.CreatedAt,
                  n.UpdatedAt);
}

Result<std::vector<models::AssetNote>> ListAssetNotes(Backend& b, const std::string& asset_id) {
  // Those of one second in the order they were made.
  static const Sql kSql(
      "SELECT id, asset_id, body, resolved, {time:created_at}, {time:updated_at} "
      "FROM asset_notes WHERE asset_id = ? ORDER BY created_at DESC, {made}");
  // Answered before a session is opened, with the same empty list that an asset without notes
  // gives.
  if (!b.Holds({asset_id})) return std::vector<models::AssetNote>{};
  auto s = b.Read("list asset notes", false);
  if (!s) return Fail(std::move(s).error());
  return ReadAll<models::AssetNote>((*s)->Run("list asset notes", kSql, asset_id),
                                    "scan asset note", [](Rows& r, models::AssetNote& n) {
                                      return r.Scan(n.ID, n.AssetID, n.Body, n.Resolved,
                                                    n.CreatedAt, n.UpdatedAt);
                                    });
}

// Changes only the fields that are given: an absent body or resolved keeps its stored value, while
// a present empty body is written as empty. A note that does not exist under this asset changes
// nothing and is still a success.
Status UpdateAssetNote(Backend& b, const std::string& asset_id, const std::string& note_id,
                       const std::optional<std::string>& body, std::optional<bool> resolved) {
  if (!b.Holds({asset_id, note_id})) return {};
  std::string set;
  // Gathers the values in step with the text in set. With both fields given, the text is "body =
  // ?, resolved = ?, updated_at = ?" and the values are the body, 0 or 1, the time, the note's id
  // and the asset's id.
  std::vector<Arg> values;
  if (body) {
    set += "body = ?";
    values.emplace_back(std::string_view(*body));
  }
  if (resolved) {
    // The comma is needed only when body came first. The updated_at piece further down can always
    // begin with one, because an empty set has returned by then.
    set += set.empty() ? "resolved = ?" : ", resolved = ?";
    values.emplace_back(int64_t{*resolved ? 1 : 0});
  }
  if (set.empty()) return {};  // nothing given: no statement, updated_at stays
  // Kept in a named local because the value list is given a view of it, which has to stay good
  // until ExecValues returns.
  const std::string now = NowTimestamp();
  set += ", updated_at = ?";
  values.emplace_back(std::string_view(now));
  // The two ids go last, in the order of the WHERE clause. Swapping them would make the statement
  // match no note.
  values.emplace_back(std::string_view(note_id));
  values.emplace_back(std::string_view(asset_id));
  auto s = b.Write("update asset note");
  if (!s) return Fail(std::move(s).error());
  // Built on each call, unlike the static statements, because the SET list varies. It therefore
  // takes the dialect of the session that will run it.
  const Sql sql("UPDATE asset_notes SET " + set + " WHERE id = ? AND asset_id = ?",
                (*s)->dialect());
  return Done((*s)->ExecValues("update asset note", sql, values));
}

// Both ids must match, so a note's id paired with another asset's id deletes nothing. That case,
// like a note already gone, is reported as success.
Status DeleteAssetNote(Backend& b, const std::string& asset_id, const std::string& note_id) {
  if (!b.Holds({asset_id, note_id})) return {};
  static const Sql kSql("DELETE FROM asset_notes WHERE id = ? AND asset_id = ?");
  return WriteOne(b, "delete asset note", kSql, note_id, asset_id);
}

// ---- Distributions

Status InsertAssetDistribution(Backend& b, models::AssetDistribution& d) {
  // Stamped into the caller's record as well as the row. A distribution has a creation time only,
  // and no statement here edits one after it is made.
  d.CreatedAt = NowTimestamp();
  static const Sql kSql(
      "INSERT INTO asset_distributions (id, asset_id, url, label, created_at) "
      "VALUES (?, ?, ?, ?, ?)");
  return WriteOne(b, "insert asset distribution", kSql, d.ID, d.AssetID, d.URL, d.Label,
                  d.CreatedAt);
}

Result<std::vector<models::AssetDistribution>> ListAssetDistributions(Backend& b,
                                                                      const std::string& asset_id) {
  // Those of one second in the order they were made.
  static const Sql kSql(
      "SELECT id, asset_id, url, label, {time:created_at} FROM asset_distributions "
      "WHERE asset_id = ? ORDER BY created_at DESC, {made}");
  // Gives the same empty list as an asset without distributions, before any session is opened.
  if (!b.Holds({asset_id})) return std::vector<models::AssetDistribution>{};
  auto s = b.Read("list asset distributions", false);
  if (!s) return Fail(std::move(s).error());
  return ReadAll<models::AssetDistribution>(
      (*s)->Run("list asset distributions", kSql, asset_id), "scan asset distribution",
      [](Rows& r, models::AssetDistribution& d) {
        return r.Scan(d.ID, d.AssetID, d.URL, d.Label, d.CreatedAt);
      });
}

// Matches on the asset as well as the distribution, and treats a row that is not there as already
// deleted.
Status DeleteAssetDistribution(Backend& b, const std::string& asset_id,
                               const std::string& distribution_id) {
  if (!b.Holds({asset_id, distribution_id})) return {};
  static const Sql kSql("DELETE FROM asset_distributions WHERE id = ? AND asset_id = ?");
  return WriteOne(b, "delete asset distribution", kSql, distribution_id, asset_id);
}

// ---- Tags and projects

Result<std::optional<std::vector<std::string>>> ListTags(Backend& b) {
  // Reads the vocabulary itself, with no join to asset_tags, so a tag that no asset carries is
  // listed too. When there are no tags at all the result is nullopt rather than an empty list.
  static const Sql kSql("SELECT name FROM tags ORDER BY name");
  auto s = b.Read("list tags", false);
  if (!s) return Fail(std::move(s).error());
  auto names = ReadAll<std::string>((*s)->Run("list tags", kSql), "scan tag", ScanText);
  if (!names) return Fail(std::move(names).error());
  return AbsentIfEmpty(std::move(*names));
}

Status InsertProject(Backend& b, models::Project& p) {
  // The caller supplies the id and name; only the creation time is set here, in the record as well
  // as the row.
  p.CreatedAt = NowTimestamp();
  static const Sql kSql(
      "INSERT INTO projects (id, name, description, created_at) VALUES (?, ?, ?, ?)");
  return WriteOne(b, "insert project", kSql, p.ID, p.Name, p.Description, p.CreatedAt);
}

Result<std::optional<std::vector<models::Project>>> ListProjects(Backend& b) {
  static const Sql kSql(
      "SELECT id, name, description, {time:created_at} FROM projects ORDER BY name");
  auto s = b.Read("list projects", false);
  if (!s) return Fail(std::move(s).error());
  auto list = ReadAll<models::Project>((*s)->Run("list projects", kSql), "scan project",
                                       ScanProject);
  if (!list) return Fail(std::move(list).error());
  return AbsentIfEmpty(std::move(*list));
}

// A project without members is listed with a count of 0, because the count is a subquery; an inner
// join to the memberships would drop that project. Without any projects the result is an empty
// vector.
Result<std::vector<ProjectCount>> CountProjectMembers(Backend& b) {
  // One range of the (project_id, asset_id) index per project, so the
  // count reads no asset row.
  static const Sql kSql(
      "SELECT p.id, (SELECT count(*) FROM asset_projects ap "
      "WHERE ap.project_id = p.id) FROM projects p ORDER BY p.name");
  auto s = b.Read("count project members", false);
  if (!s) return Fail(std::move(s).error());
  return ReadAll<ProjectCount>((*s)->Run("count project members", kSql), "count project members",
                               [](Rows& r, ProjectCount& pc) {
                                 return r.Scan(pc.ProjectID, pc.Assets);
                               });
}

namespace {

// Runs an UPDATE or DELETE of one project: no changed row gives the bare
// no-rows error. A row whose name is set to the same value counts as
// changed on both databases, so renaming a project to its own name
// succeeds.
template <typename... Args>
Status WriteOneProject(Backend& b, const std::string& id, std::string_view context, const Sql& sql,
                       const Args&... args) {
  // An id that Holds refuses is reported exactly like an unknown project, so callers have one "not
  // found" case to handle.
  if (!b.Holds({id})) return Fail(NoRowsError());
  auto s = b.Write(context);
  if (!s) return Fail(std::move(s).error());
  // Calls Exec itself rather than WriteOne, which discards the count of changed rows that the next
  // checks need.
  auto changed = (*s)->Exec(context, sql, args...);
  if (!changed) return Fail(std::move(changed).error());
  if (*changed == 0) return Fail(NoRowsError());
  return {};
}

}  // namespace

// The arguments after the statement follow its text, name before id, while the id is also passed
// on its own for the Holds check.
Status RenameProject(Backend& b, const std::string& id, const std::string& name) {
  static const Sql kSql("UPDATE projects SET name = ? WHERE id = ?");
  return WriteOneProject(b, id, "rename project", kSql, name, id);
}

// Deleting a project that is not there gives the no-rows error, unlike the deletes of notes,
// distributions, versions and assets, which succeed.
Status DeleteProject(Backend& b, const std::string& id) {
  static const Sql kSql("DELETE FROM projects WHERE id = ?");
  return WriteOneProject(b, id, "delete project", kSql, id);
}

// ---- Editing an asset

Status UpdateAssetMeta(Session& s, const std::string& id,
                       const std::optional<std::string>& description,
                       const std::optional<std::string>& license,
                       const std::optional<std::string>& source, std::optional<int64_t> liked) {
  // Each given field adds one "column = ?" to this text and one entry to values. A license and a
  // liked value, for example, give "license = ?, liked = ?, updated_at = ?", and the id is added
  // last for the WHERE.
  std::string set;
  std::vector<Arg> values;
  // Adds the text and its value in one step, so the two cannot fall out of order. The column names
  // are literals from the calls below; what the caller supplies goes in only as bound values.
  auto assign = [&](std::string_view column, Arg value) {
    if (!set.empty()) set += ", ";
    set += column;
    set += " = ?";
    values.push_back(value);
  };
  if (description) assign("description", std::string_view(*description));
  if (license) assign("license", std::string_view(*license));
  if (source) assign("source", std::string_view(*source));
  if (liked) assign("liked", *liked);
  if (set.empty()) return {};  // nothing given: no statement, updated_at stays
  const std::string now = NowTimestamp();
  // Has to follow the test for an empty set: added earlier, it would make every call write the
  // row, even one that changes no field.
  assign("updated_at", std::string_view(now));
  if (!s.Holds({id})) return {};
  values.emplace_back(std::string_view(id));
  const Sql sql("UPDATE assets SET " + set + " WHERE id = ?", s.dialect());
  return Done(s.ExecValues("update asset meta", sql, values));
}

// Replaces the asset's whole set of tags, so an empty list leaves it with none. It clears first
// and then inserts, and must run inside a transaction, or a failure halfway would leave the asset
// with only some of its tags.
Status SetAssetTags(Session& s, const std::string& asset_id,
                    const std::vector<std::string>& raw_names) {
  static const Sql kClear("DELETE FROM asset_tags WHERE asset_id = ?");
  static const Sql kUpsert("INSERT OR IGNORE INTO tags (name) VALUES (?)");
  static const Sql kLookup("SELECT id FROM tags WHERE name = ?");
  static const Sql kAssign("INSERT INTO asset_tags (asset_id, tag_id) VALUES (?, ?)");
  if (auto st = Done(s.Exec("clear asset tags", kClear, asset_id)); !st) return st;
  // The names go in byte order. A name new to the vocabulary is a row that
  // this transaction holds to its end (on PostgreSQL, another inserting
  // the same name waits for it, then finds it): in one order two
  // transactions never each wait for a name the other holds.
  std::set<std::string> names;
  for (const std::string& raw : raw_names) {
    // Names are compared after normalising. Two spellings that normalise alike become one entry
    // and are assigned once, and those that normalise to nothing are skipped.
    if (std::string name = NormalizeTag(raw); !name.empty()) names.insert(std::move(name));
  }
  for (const std::string& name : names) {
    // For a name already in the vocabulary the insert is ignored and yields no id, so the id is
    // always fetched by a separate lookup, whether the tag is new or old.
    if (auto st = Done(s.Exec("upsert tag", kUpsert, name)); !st) return st;
    auto tag_id = ReadOne<int64_t>(s.Run("lookup tag", kLookup, name), "lookup tag",
                                   [](Rows& r, int64_t& id) { return r.Scan(id); });
    if (!tag_id) return Fail(std::move(tag_id).error());
    // The name was inserted or found just above, so a lookup without a row is treated as a failure
    // and not as a tag to skip.
    if (!*tag_id) return Fail(NoRowsError().Wrap("lookup tag"));
    if (auto st = Done(s.Exec("assign tag", kAssign, asset_id, **tag_id)); !st) return st;
  }
  return {};
}

// Replaces all memberships of the asset; an empty list removes it from every project. Like
// SetAssetTags, it depends on the caller's transaction to undo the clearing when a later insert
// fails.
Status SetAssetProjects(Session& s, const std::string& asset_id,
                        const std::vector<std::string>& project_ids) {
  static const Sql kClear("DELETE FROM asset_projects WHERE asset_id = ?");
  static const Sql kAssign("INSERT INTO asset_projects (asset_id, project_id) VALUES (?, ?)");
  if (auto st = Done(s.Exec("clear asset projects", kClear, asset_id)); !st) return st;
  // Ids go in exactly as given: an unknown or empty id fails on the foreign
  // key and a repeated one on the table's key, and the rollback then keeps
  // the old memberships.
  for (const std::string& project_id : project_ids) {
    if (auto st = Done(s.Exec("assign project", kAssign, asset_id, project_id)); !st) return st;
  }
  return {};
}

// Applies the given changes in one transaction and returns the asset as it then stands, or nullopt
// if there is no such asset. Tags and ProjectIDs that are absent are left alone, while present but
// empty ones clear the list. A change of tags or projects alone does not set updated_at, since
// UpdateAssetMeta writes nothing unless one of its own fields is given.
Result<std::optional<models::Asset>> UpdateAsset(Backend& b, const std::string& id,
                                                 const AssetChanges& changes) {
  if (!b.Holds({id})) return std::nullopt;
  auto s = b.Write("begin tx");
  if (!s) return Fail(std::move(s).error());
  Session& session = **s;
  if (auto st = session.Begin(); !st) return Fail(std::move(st).error());
  // The row stays locked to the commit (SQLite's writer holds every row):
  // a missing row is found here or never.
  static const Sql kExists("SELECT 1 FROM assets WHERE id = ?{for update}");
  {
    // The inner block ends the cursor before the updates run on the same session. Returning from
    // inside it leaves the transaction without a commit, with nothing written yet.
    auto exists = session.Run("update asset", kExists, id);
    if (!exists) return Fail(std::move(exists).error());
    auto row = exists->Next();
    if (!row) return Fail(std::move(row).error());
    if (!*row) return std::nullopt;
  }
  if (auto st = UpdateAssetMeta(session, id, changes.Description, changes.License, changes.Source,
                                changes.Liked);
      !st) {
    return Fail(std::move(st).error());
  }
  if (changes.Tags) {
    if (auto st = SetAssetTags(session, id, *changes.Tags); !st) return Fail(std::move(st).error());
  }
  if (changes.ProjectIDs) {
    if (auto st = SetAssetProjects(session, id, *changes.ProjectIDs); !st) {
      return Fail(std::move(st).error());
    }
  }
  // Read before the commit, on the same session, so the result shows these changes and no later
  // ones by others. A failure to read it back also gives up the edit.
  auto updated = GetAsset(session, id);
  if (!updated) return Fail(std::move(updated).error());
  if (auto st = session.Commit(); !st) return Fail(std::move(st).error());
  return updated;
}

// ---- Writes of one asset row

Status InsertAsset(Backend& b, models::Asset& a) {
  // The record receives the times that are stored. Only the asset's own row is written: tags,
  // projects and links in the record are not looked at, and neither is its Version.
  a.CreatedAt = NowTimestamp();
  a.UpdatedAt = a.CreatedAt;
  // The version is the column's default, 1.
  static const Sql kSql(
      "INSERT INTO assets (id, filename, original_name, mime_type, "
      "category, size, description, license, source, liked, "
      "thumbnail, created_at, updated_at)\n"
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  return WriteOne(b, "insert asset", kSql, a.ID, a.Filename, a.OriginalName, a.MimeType, a.Category,
                  a.Size, a.Description, a.License, a.Source, a.Liked, a.Thumbnail, a.CreatedAt,
                  a.UpdatedAt);
}

// Also moves updated_at. An unknown asset is a success that changes nothing.
Status UpdateAssetCategory(Backend& b, const std::string& id, const std::string& category) {
  if (!b.Holds({id})) return {};
  const std::string now = NowTimestamp();
  static const Sql kSql("UPDATE assets SET category = ?, updated_at = ? WHERE id = ?");
  return WriteOne(b, "update asset category", kSql, category, now, id);
}

Status DeleteAsset(Backend& b, const std::string& id) {
  if (!b.Holds({id})) return {};
  static const Sql kSql("DELETE FROM assets WHERE id = ?");
  return WriteOne(b, "delete asset", kSql, id);
}

// Writes the file's fields and the version without looking at the stored version, so it can also
// lower it. CommitReplacement is the form that first checks that the asset has not moved on.
Status SetAssetCurrentFile(Backend& b, const std::string& id, const std::string& filename,
                           const std::string& original_name, const std::string& mime_type,
                           const std::string& category, int64_t size, int64_t version) {
  if (!b.Holds({id})) return {};
  const std::string now = NowTimestamp();
  static const Sql kSql(
      "UPDATE assets SET filename = ?, original_name = ?, "
      "mime_type = ?, category = ?, size = ?, version = ?, "
      "updated_at = ?\n"
      "WHERE id = ?");
  return WriteOne(b, "set asset current file", kSql, filename, original_name, mime_type, category,
                  size, version, now, id);
}

// Can only move the version up. With 5 stored, a call with 7 stores 7, while calls with 5 or 3
// match no row and still succeed, so repeating a call does no harm. It leaves updated_at as it
// was.
Status RaiseAssetVersion(Backend& b, const std::string& id, int64_t version) {
  if (!b.Holds({id})) return {};
  static const Sql kSql("UPDATE assets SET version = ? WHERE id = ? AND version < ?");
  return WriteOne(b, "raise asset version", kSql, version, id, version);
}

// ---- Version records, and keeping the file store in step

namespace {

// Follows the column order that ListAssetVersions and GetAssetVersion both select.
Status ScanVersion(Rows& r, models::AssetVersion& v) {
  return r.Scan(v.ID, v.AssetID, v.Version, v.Filename, v.OriginalName, v.MimeType, v.Size,
                v.CreatedAt);
}

// Shared by InsertAssetVersion and CommitReplacement, which must bind the same eight values in the
// same order. The statement is built at the first call and lives to the end of the program, so the
// reference stays valid.
const Sql& InsertVersionSql() {
  static const Sql kSql(
      "INSERT INTO asset_versions (id, asset_id, version, filename, "
      "original_name, mime_type, size, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  return kSql;
}

}  // namespace

Status InsertAssetVersion(Backend& b, models::AssetVersion& v) {
  // Only the creation time is filled in; the id, the asset and the version number come from the
  // caller.
  v.CreatedAt = NowTimestamp();
  return WriteOne(b, "insert asset version", InsertVersionSql(), v.ID, v.AssetID, v.Version,
                  v.Filename, v.OriginalName, v.MimeType, v.Size, v.CreatedAt);
}

// The highest version comes first. This lists the records in asset_versions only, and does not add
// the current file held in the asset's own row.
Result<std::vector<models::AssetVersion>> ListAssetVersions(Backend& b,
                                                            const std::string& asset_id) {
  static const Sql kSql(
      "SELECT id, asset_id, version, filename, original_name, "
      "mime_type, size, {time:created_at} FROM asset_versions "
      "WHERE asset_id = ? ORDER BY version DESC");
  if (!b.Holds({asset_id})) return std::vector<models::AssetVersion>{};
  auto s = b.Read("list asset versions", false);
  if (!s) return Fail(std::move(s).error());
  return ReadAll<models::AssetVersion>((*s)->Run("list asset versions", kSql, asset_id),
                                       "scan asset version", ScanVersion);
}

// A version without a record gives nullopt, even if it is the number in the asset's own row, since
// only asset_versions is read.
Result<std::optional<models::AssetVersion>> GetAssetVersion(Backend& b, const std::string& asset_id,
                                                            int64_t version) {
  static const Sql kSql(
      "SELECT id, asset_id, version, filename, original_name, "
      "mime_type, size, {time:created_at} FROM asset_versions "
      "WHERE asset_id = ? AND version = ?");
  if (!b.Holds({asset_id})) return std::nullopt;
  auto s = b.Read("get asset version", false);
  if (!s) return Fail(std::move(s).error());
  return ReadOne<models::AssetVersion>((*s)->Run("get asset version", kSql, asset_id, version),
                                       "get asset version", ScanVersion);
}

// Removes the record alone and leaves the asset's row and its version number untouched. A record
// that is not there counts as success.
Status DeleteAssetVersion(Backend& b, const std::string& asset_id, int64_t version) {
  if (!b.Holds({asset_id})) return {};
  static const Sql kSql("DELETE FROM asset_versions WHERE asset_id = ? AND version = ?");
  return WriteOne(b, "delete asset version", kSql, asset_id, version);
}

// Stores record and switches the asset's row to next, both or neither. The two must describe the
// same asset, and record.Version must be the version the row holds now. Say the asset is at 3:
// record carries 3 and next carries 4, and the update matches only while the row still says 3.
Status CommitReplacement(Backend& b, models::AssetVersion& record, const models::Asset& next) {
  record.CreatedAt = NowTimestamp();
  // One time serves as the record's created_at and the asset's updated_at, so the two agree
  // exactly.
  const std::string& now = record.CreatedAt;
  static const Sql kUpdate(
      "UPDATE assets SET filename = ?, original_name = ?, "
      "mime_type = ?, category = ?, size = ?, version = ?, "
      "updated_at = ? WHERE id = ? AND version = ?");
  auto s = b.Write("begin tx");
  if (!s) return Fail(std::move(s).error());
  Session& session = **s;
  if (auto st = session.Begin(); !st) return st;
  if (auto st = Done(session.Exec("insert asset version", InsertVersionSql(), record.ID,
                                  record.AssetID, record.Version, record.Filename,
                                  record.OriginalName, record.MimeType, record.Size, now));
      !st) {
    return st;
  }
  auto changed = session.Exec("set asset current file", kUpdate, next.Filename, next.OriginalName,
                              next.MimeType, next.Category, next.Size, next.Version, now, next.ID,
                              record.Version);
  if (!changed) return Fail(std::move(changed).error());
  // Zero rows means that the asset is gone or its version is no longer record.Version. Returning
  // here skips the commit, so the version record inserted above is not kept either.
  if (*changed != 1) return Fail("set asset current file: asset changed meanwhile");
  return session.Commit();
}

// Lists the file names known to the catalogue, from the assets' rows and from the version records.
// Neither statement has an ORDER BY, so callers must not count on an order, and an empty table
// gives an empty list.
Result<CatalogueFiles> ListCatalogueFiles(Backend& b) {
  static const Sql kAssets("SELECT id, filename, size, version FROM assets");
  static const Sql kVersions("SELECT asset_id, version, filename FROM asset_versions");
  // Both lists from one snapshot (note 3 of db.h).
  auto s = b.Read("list catalogue files", true);
  if (!s) return Fail(std::move(s).error());
  CatalogueFiles out;
  auto assets = ReadAll<AssetFileRow>((*s)->Run("list catalogue files", kAssets),
                                      "scan catalogue file", [](Rows& r, AssetFileRow& f) {
                                        return r.Scan(f.ID, f.Filename, f.Size, f.Version);
                                      });
  if (!assets) return Fail(std::move(assets).error());
  out.Assets = std::move(*assets);
  auto versions = ReadAll<VersionFileRow>((*s)->Run("list catalogue files", kVersions),
                                          "scan catalogue file", [](Rows& r, VersionFileRow& v) {
                                            return r.Scan(v.AssetID, v.Version, v.Filename);
                                          });
  if (!versions) return Fail(std::move(versions).error());
  out.Versions = std::move(*versions);
  return out;
}

}  // namespace kivo::db::ops
