#include "db/schema.h"

namespace kivo::db {

const std::vector<TableDef>& Tables() {
  using K = ColumnKind;
  constexpr const char* kAsset = "NOT NULL REFERENCES assets(id) ON DELETE CASCADE";
  static const std::vector<TableDef> tables = {
      {"assets",
       {{"id", K::kText, "PRIMARY KEY"},
        {"filename", K::kText, "NOT NULL"},
        {"original_name", K::kText, "NOT NULL"},
        {"mime_type", K::kText, "NOT NULL"},
        {"category", K::kText, "NOT NULL"},
        {"size", K::kInteger, "NOT NULL"},
        {"description", K::kText, "NOT NULL DEFAULT ''"},
        {"license", K::kText, "NOT NULL DEFAULT ''"},
        {"source", K::kText, "NOT NULL DEFAULT ''"},
        {"version", K::kInteger, "NOT NULL DEFAULT 1"},
        {"liked", K::kInteger, "NOT NULL DEFAULT 0"},
        {"thumbnail", K::kText, "NOT NULL DEFAULT ''"},
        {"created_at", K::kTime, "NOT NULL"},
        {"updated_at", K::kTime, "NOT NULL"}},
       {},
       "id"},
      {"tags", {{"id", K::kSerial}, {"name", K::kText, "NOT NULL UNIQUE"}}, {}, "id"},
      {"asset_tags",
       {{"asset_id", K::kText, kAsset},
        {"tag_id", K::kInteger, "NOT NULL REFERENCES tags(id) ON DELETE CASCADE"}},
       {"PRIMARY KEY (asset_id, tag_id)"},
       "asset_id, tag_id"},
      {"projects",
       {{"id", K::kText, "PRIMARY KEY"},
        {"name", K::kText, "NOT NULL UNIQUE"},
        {"description", K::kText, "NOT NULL DEFAULT ''"},
        {"created_at", K::kTime, "NOT NULL"}},
       {},
       "id"},
      {"asset_projects",
       {{"asset_id", K::kText, kAsset},
        {"project_id", K::kText, "NOT NULL REFERENCES projects(id) ON DELETE CASCADE"}},
       {"PRIMARY KEY (asset_id, project_id)"},
       "asset_id, project_id"},
      {"asset_links",
       {{"asset_id_a", K::kText, kAsset}, {"asset_id_b", K::kText, kAsset}},
       {"PRIMARY KEY (asset_id_a, asset_id_b)", "CHECK (asset_id_a < asset_id_b)"},
       "asset_id_a, asset_id_b"},
      {"asset_notes",
       {{"id", K::kText, "PRIMARY KEY"},
        {"asset_id", K::kText, kAsset},
        {"body", K::kText, "NOT NULL DEFAULT ''"},
        {"resolved", K::kBool, "NOT NULL DEFAULT 0"},
        {"created_at", K::kTime, "NOT NULL"},
        {"updated_at", K::kTime, "NOT NULL"},
        {"seq", K::kMade}},
       {},
       "id",
       "rowid"},
      {"asset_distributions",
       {{"id", K::kText, "PRIMARY KEY"},
        {"asset_id", K::kText, kAsset},
        {"url", K::kText, "NOT NULL"},
        {"label", K::kText, "NOT NULL DEFAULT ''"},
        {"created_at", K::kTime, "NOT NULL"},
        {"seq", K::kMade}},
       {},
       "id",
       "rowid"},
      {"asset_versions",
       {{"id", K::kText, "PRIMARY KEY"},
        {"asset_id", K::kText, kAsset},
        {"version", K::kInteger, "NOT NULL"},
        {"filename", K::kText, "NOT NULL"},
        {"original_name", K::kText, "NOT NULL"},
        {"mime_type", K::kText, "NOT NULL"},
        {"size", K::kInteger, "NOT NULL"},
        {"created_at", K::kTime, "NOT NULL"}},
       {"UNIQUE (asset_id, version)"},
       "id"},
  };
  return tables;
}

const std::vector<IndexDef>& Indexes() {
  // The index on asset_links(asset_id_b) serves the look-up of an asset's
  // links from the larger id's side (the key covers the smaller's). The
  // one on assets(created_at, id) is the newest-first listing's order read
  // backwards (and the oldest-first one's read forwards), so a listing and
  // its list statements walk the assets in order without sorting them;
  // those on (original_name, id), (size, created_at, id) and (liked,
  // created_at, id) do the same for the orders by name, size and rating.
  // In SQLite the first two of those also hold what the compact index
  // reads of each asset (category and created_at): in those orders the
  // rows lie scattered over the table, and a look-up of each would cost a
  // random read, seconds at a million. PostgreSQL's search reads trigram
  // indexes of the ASCII-folded texts (SQLite's reads its FTS5 table,
  // db/search_index.h).
  static const std::vector<IndexDef> indexes = {
      {"idx_assets_category", "assets", "(category)", true, false},
      {"idx_assets_liked", "assets", "(liked)", true, false},
      {"idx_asset_notes_asset_id", "asset_notes", "(asset_id)", true, true},
      {"idx_asset_distributions_asset_id", "asset_distributions", "(asset_id)", true, true},
      {"idx_asset_versions_asset_id", "asset_versions", "(asset_id)", true, false},
      {"idx_asset_links_asset_id_b", "asset_links", "(asset_id_b)", true, true},
      {"idx_assets_created_at_id", "assets", "(created_at, id)", true, true},
      {"idx_assets_category_created_at_id", "assets", "(category, created_at, id)", true, true},
      {"idx_assets_liked_created_at_id", "assets", "(liked, created_at, id)", true, true},
      {"idx_assets_original_name_id_category_created_at", "assets",
       "(original_name, id, category, created_at)", true, false},
      {"idx_assets_original_name_id", "assets", "(original_name, id)", false, true},
      {"idx_assets_size_created_at_id_category", "assets", "(size, created_at, id, category)", true,
       false},
      {"idx_assets_size_created_at_id", "assets", "(size, created_at, id)", false, true},
      {"idx_asset_tags_tag_id", "asset_tags", "(tag_id, asset_id)", true, true},
      {"idx_asset_projects_project_id", "asset_projects", "(project_id, asset_id)", true, true},
      {"idx_assets_name_trgm", "assets", "USING gin (kivo_fold(original_name) gin_trgm_ops)", false,
       true},
      {"idx_assets_description_trgm", "assets", "USING gin (kivo_fold(description) gin_trgm_ops)",
       false, true},
  };
  return indexes;
}

namespace {

// The column's type and constraints as d writes them; "" for a column
// that d does not have.
std::string ColumnText(const ColumnDef& c, Dialect d) {
  const bool pg = d == Dialect::kPostgres;
  std::string type;
  std::string constraints = c.constraints;
  switch (c.kind) {
    case ColumnKind::kText: type = pg ? "text COLLATE \"C\"" : "TEXT"; break;
    case ColumnKind::kInteger: type = pg ? "bigint" : "INTEGER"; break;
    case ColumnKind::kTime: type = pg ? "timestamptz" : "TEXT"; break;
    case ColumnKind::kBool:
      type = pg ? "boolean" : "INTEGER";
      if (pg) {
        // PostgreSQL writes a boolean's default as one.
        for (auto [from, to] :
             {std::pair{"DEFAULT 0", "DEFAULT false"}, {"DEFAULT 1", "DEFAULT true"}}) {
          if (size_t at = constraints.find(from); at != std::string::npos) {
            constraints.replace(at, std::string_view(from).size(), to);
          }
        }
      }
      break;
    case ColumnKind::kSerial:
      type = pg ? "bigserial" : "INTEGER";
      constraints = pg ? "PRIMARY KEY" : "PRIMARY KEY AUTOINCREMENT";
      break;
    case ColumnKind::kMade:
      if (!pg) return "";
      type = "bigserial";
      break;
  }
  std::string out = std::string(c.name) + " " + type;
  if (!constraints.empty()) out += " " + constraints;
  return out;
}

// Run by PostgreSQL before the tables: the functions that its statements
// use and its indexes read.
constexpr const char* kPgPrelude = R"sql(BEGIN;
SELECT pg_advisory_xact_lock(7365926841);
CREATE EXTENSION IF NOT EXISTS pg_trgm;
CREATE OR REPLACE FUNCTION kivo_fold(text) RETURNS text LANGUAGE sql IMMUTABLE PARALLEL SAFE
  AS $$ SELECT translate($1, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') $$;
CREATE OR REPLACE FUNCTION kivo_time(timestamptz) RETURNS text LANGUAGE sql STABLE PARALLEL SAFE
  AS $$ SELECT to_char($1 AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"') $$;
)sql";

}  // namespace

std::string SchemaScript(Dialect d) {
  const bool pg = d == Dialect::kPostgres;
  std::string out = pg ? kPgPrelude : "";
  for (const TableDef& t : Tables()) {
    out += "CREATE TABLE IF NOT EXISTS " + std::string(t.name) + " (\n";
    bool first = true;
    auto line = [&](const std::string& text) {
      if (text.empty()) return;
      out += (first ? "  " : ",\n  ") + text;
      first = false;
    };
    for (const ColumnDef& c : t.columns) line(ColumnText(c, d));
    for (const char* c : t.constraints) line(c);
    out += "\n);\n";
  }
  for (const IndexDef& i : Indexes()) {
    if (!(pg ? i.postgres : i.sqlite)) continue;
    out += "CREATE INDEX IF NOT EXISTS " + std::string(i.name) + " ON " + i.table +
           (std::string_view(i.columns).starts_with("USING") ? " " : "") + i.columns + ";\n";
  }
  if (pg) out += "COMMIT;\n";
  return out;
}

}  // namespace kivo::db
