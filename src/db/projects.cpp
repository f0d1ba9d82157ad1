#include "db/internal.h"
#include "util/clock.h"

namespace kivo::db {
namespace {

Status ScanProject(Statement& st, models::Project& p) {
  return st.Scan(p.ID, p.Name, p.Description, p.CreatedAt);
}

// Runs an UPDATE or DELETE of one project: its own failure is wrapped with
// context, and no changed row gives the bare no-rows error.
template <typename... Args>
Status ExecOneProject(Conn& c, std::string_view context, std::string_view sql,
                      const Args&... args) {
  auto st = PrepareBound(c, context, sql, args...);
  if (!st) return Fail(std::move(st.error()));
  if (auto r = st->Exec(); !r) return Fail(std::move(r.error()).Wrap(context));
  if (st->Changes() == 0) return Fail(NoRowsError());
  return {};
}

}  // namespace

Status InsertProject(DB& db, models::Project& p) {
  p.CreatedAt = NowTimestamp();
  Conn c = Lock(db);
  return ExecBound(c, "insert project",
                   "INSERT INTO projects (id, name, description, created_at) "
                   "VALUES (?, ?, ?, ?)",
                   p.ID, p.Name, p.Description, p.CreatedAt);
}

Result<std::optional<std::vector<models::Project>>> ListProjects(DB& db) {
  Conn c = LockReader(db);
  auto st = PrepareBound(c, "list projects",
                         "SELECT id, name, description, created_at FROM projects ORDER BY name");
  if (!st) return Fail(std::move(st.error()));
  auto list = ReadAll<models::Project>(*st, "scan project", ScanProject);
  if (!list) return Fail(std::move(list.error()));
  return AbsentIfEmpty(std::move(*list));
}

Result<std::vector<ProjectCount>> CountProjectMembers(DB& db) {
  Conn c = LockReader(db);
  // One range of the (project_id, asset_id) index per project, so the
  // count reads no asset row.
  auto st = PrepareBound(c, "count project members",
                         "SELECT p.id, (SELECT count(*) FROM asset_projects ap "
                         "WHERE ap.project_id = p.id) FROM projects p ORDER BY p.name");
  if (!st) return Fail(std::move(st.error()));
  return ReadAll<ProjectCount>(*st, "count project members", [](Statement& row, ProjectCount& pc) {
    return row.Scan(pc.ProjectID, pc.Assets);
  });
}

Status RenameProject(DB& db, const std::string& id, const std::string& name) {
  Conn c = Lock(db);
  // SQLite counts a row whose name is set to the same value as changed, so
  // renaming a project to its own name succeeds.
  return ExecOneProject(c, "rename project", "UPDATE projects SET name = ? WHERE id = ?", name, id);
}

Status DeleteProject(DB& db, const std::string& id) {
  Conn c = Lock(db);
  return ExecOneProject(c, "delete project", "DELETE FROM projects WHERE id = ?", id);
}

namespace unlocked {

Result<std::optional<std::vector<models::Project>>> ProjectsForAsset(Conn& c,
                                                                     const std::string& asset_id) {
  auto st = PrepareBound(c, "projects for asset",
                         "SELECT p.id, p.name, p.description, p.created_at FROM projects p\n"
                         "JOIN asset_projects ap ON ap.project_id = p.id\n"
                         "WHERE ap.asset_id = ? ORDER BY p.name",
                         asset_id);
  if (!st) return Fail(std::move(st.error()));
  auto list = ReadAll<models::Project>(*st, "scan project", ScanProject);
  if (!list) return Fail(std::move(list.error()));
  return AbsentIfEmpty(std::move(*list));
}

}  // namespace unlocked

Result<std::optional<std::vector<models::Project>>> ProjectsForAsset(DB& db,
                                                                     const std::string& asset_id) {
  Conn c = LockReader(db);
  return unlocked::ProjectsForAsset(c, asset_id);
}

namespace unlocked {

Status SetAssetProjects(Conn& c, const std::string& asset_id,
                        const std::vector<std::string>& project_ids) {
  if (auto st = ExecBound(c, "clear asset projects",
                          "DELETE FROM asset_projects WHERE asset_id = ?", asset_id);
      !st) {
    return st;
  }
  // Ids go in exactly as given: an unknown or empty id fails on the foreign
  // key and a repeated one on the table's key, and the rollback then keeps
  // the old memberships.
  for (const std::string& project_id : project_ids) {
    if (auto st = ExecBound(c, "assign project",
                            "INSERT INTO asset_projects (asset_id, project_id) "
                            "VALUES (?, ?)",
                            asset_id, project_id);
        !st) {
      return st;
    }
  }
  return {};
}

}  // namespace unlocked

Status SetAssetProjects(DB& db, const std::string& asset_id,
                        const std::vector<std::string>& project_ids) {
  Conn c = Lock(db);
  auto tx = Transaction::Begin(c.statements());
  if (!tx) return Fail(std::move(tx.error()).Wrap("begin tx"));
  if (auto st = unlocked::SetAssetProjects(c, asset_id, project_ids); !st) return st;
  return tx->Commit();
}

}  // namespace kivo::db
