// The catalogue as the API sees it: the operations on assets, tags,
// projects, links, notes, distributions and version records that the
// server runs, and the types they take and give. Where the records live is
// the backend's business (SQLite: db/db.h and db/sqlite_catalogue.h);
// handlers hold a Catalogue and never know which.
//
// Every backend keeps the promises that db/db.h states for the function of
// the same name: the results, the errors and their contexts, what a
// missing record gives, which reads come from one snapshot, which writes
// are one transaction. Operations may run on any thread at any time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/models.h"
#include "util/error.h"

namespace kivo::db {

// The orders a listing can take. Each is total (the id breaks the last
// tie), and each has an index that gives it, so a page of an unfiltered
// listing reads its own rows and sorts nothing:
//   kNewest  created_at descending, then id descending;
//   kOldest  created_at ascending, then id ascending;
//   kName    original_name ascending in byte order, then id ascending;
//   kSize    size descending, then as kNewest;
//   kRating  liked descending (1, 0, -1), then as kNewest.
enum class ListOrder { kNewest, kOldest, kName, kSize, kRating };

// What a listing selects, and in which order. Every text filter applies
// when non-empty and liked when given: tag compares the stored name exactly
// (no normalising), search matches original_name or description with SQL
// LIKE "%search%" (so % and _ are wildcards, ASCII case ignored; the search
// index narrows the rows first where it can, which changes no result); a
// search longer than MaxSearchBytes fails.
struct AssetQuery {
  std::string search;
  std::string category;
  std::string project_id;
  std::string tag;
  std::optional<int64_t> liked;
  ListOrder order = ListOrder::kNewest;
};

// A place in a listing of one order: the values of a row that the order
// compares, the id last. Only those of the order are set; the others stay
// as default-constructed. The rows after it are those later in the order,
// whether or not a row with this key still exists; so a listing read page
// by page from such places never repeats or skips a row that existed all
// along with the same key, whatever is inserted or deleted between the
// pages. (A row whose name, size or rating changes between the pages moves
// in those orders, and may come twice or not at all.)
struct ListPosition {
  std::string created_at;  // all orders but kName
  std::string id;
  ListOrder order = ListOrder::kNewest;
  std::string original_name{};  // kName
  int64_t size = 0;             // kSize
  int64_t liked = 0;            // kRating
  bool operator==(const ListPosition&) const = default;
};

// Which part of a listing to read: the rows after `after` (from the first
// when absent), at most `limit` of them (all when absent). A given limit is
// at least 1; a given `after` is a place in the order of the listing's
// query.
struct ListPage {
  std::optional<ListPosition> after;
  std::optional<size_t> limit;
};

// The assets of a listing, or of a list of ids, read one at a time.
// A listing gives them in its query's order, each with its
// three lists exactly as GetAsset gives them. The rows come from one
// snapshot that the cursor keeps, with the connection it holds, until it
// is destroyed; so a cursor lives on one thread, which makes no other
// catalogue call meanwhile, and briefly. Memory stays the same however
// many assets it gives: a listing's four statements advance side by side in
// one order (the assets, and the tag, project and link rows of those
// assets) and are merged as they go; a list of ids is read one id at a
// time.
class AssetCursor {
 public:
  // What a catalogue gives a cursor to read from: the assets one at a
  // time, nullopt after the last. The cursor calls it no more after nullopt
  // or a failure.
  class Rows {
   public:
    virtual ~Rows() = default;
    virtual Result<std::optional<models::Asset>> Next() = 0;
  };

  explicit AssetCursor(std::unique_ptr<Rows> rows,
                       std::optional<ListPosition> next_page = std::nullopt);
  AssetCursor(AssetCursor&&) noexcept;
  AssetCursor& operator=(AssetCursor&&) noexcept;
  ~AssetCursor();

  // The next asset, or nullopt after the last. "list assets: %w", "scan
  // asset: %w" and the list reads' "tags for asset: %w", "projects for
  // asset: %w", "linked asset ids: %w" (and their scan errors); by ids,
  // GetAsset's errors. After a failure the cursor gives nothing more.
  Result<std::optional<models::Asset>> Next();

  // Where the next page starts: the position of this page's last row when
  // the listing was opened with a limit and at least one row of its filter
  // comes after that row; nullopt otherwise. Known from the opening on.
  const std::optional<ListPosition>& NextPage() const;

 private:
  std::unique_ptr<Rows> rows_;
  std::optional<ListPosition> next_page_;
  bool done_ = false;
};

// Receives a listing's compact index from ReadAssetIndex: every asset in
// the listing's order, then every membership.
class AssetIndexVisitor {
 public:
  virtual ~AssetIndexVisitor() = default;
  // The asset at the next position of the listing (the first is 0), its
  // category and its created_at.
  virtual Status Asset(std::string_view id, std::string_view category,
                       std::string_view created_at) = 0;
  // After the last asset: the asset at position is in the project. Each
  // such pair comes once, in no particular order; an asset's projects are
  // the ones GetAsset gives in project_ids.
  virtual Status Member(size_t position, std::string_view project_id) = 0;
};

// From this many assets on, ReadAssetIndex reads the memberships in one
// pass over all of them instead of looking up each asset's.
inline constexpr size_t kScanMembershipsFrom = 50000;

// One edit of an asset: every field not given (nullopt) is left alone; a
// given list (even empty) replaces the whole set, as SetAssetTags and
// SetAssetProjects do.
struct AssetChanges {
  std::optional<std::string> Description;
  std::optional<std::string> License;
  std::optional<std::string> Source;
  std::optional<int64_t> Liked;
  std::optional<std::vector<std::string>> Tags;
  std::optional<std::vector<std::string>> ProjectIDs;
};

// How many assets a project holds (CountProjectMembers).
struct ProjectCount {
  std::string ProjectID;
  int64_t Assets = 0;
};

// One asset's row as the reconcile needs it.
struct AssetFileRow {
  std::string ID;
  std::string Filename;
  int64_t Size = 0;
  int64_t Version = 0;
};

// One version record's row as the reconcile needs it.
struct VersionFileRow {
  std::string AssetID;
  int64_t Version = 0;
  std::string Filename;
};

// Every name the catalogue gives a stored file.
struct CatalogueFiles {
  std::vector<AssetFileRow> Assets;
  std::vector<VersionFileRow> Versions;
};

// Turns user input into a tag name: trim Unicode white space at both ends,
// lower-case by the Unicode simple mapping, each U+0020 to "-", remove every
// run outside [a-z0-9-], remove "-" at both ends. May give "". Every
// catalogue stores tags under these names only.
std::string NormalizeTag(std::string_view raw);

class Catalogue {
 public:
  virtual ~Catalogue() = default;

  // A number that grows with every write this catalogue has finished; a
  // reply built from reads that began after it gave g is still current
  // while it still gives g. A backend that cannot tell of other writers'
  // work (several nodes on one database) gives a new number every time.
  virtual uint64_t WriteGeneration() const = 0;
  // The longest search text a listing can match.
  virtual size_t MaxSearchBytes() const = 0;

  // ---- Assets
  virtual Status InsertAsset(models::Asset& a) = 0;
  virtual Result<std::optional<models::Asset>> GetAsset(const std::string& id) = 0;
  virtual Result<AssetCursor> OpenAssetList(const AssetQuery& query, const ListPage& page) = 0;
  virtual Result<AssetCursor> OpenAssetsByID(std::vector<std::string> ids) = 0;
  virtual Status ReadAssetIndex(const AssetQuery& query, AssetIndexVisitor& visitor) = 0;
  virtual Result<std::optional<models::Asset>> UpdateAsset(const std::string& id,
                                                           const AssetChanges& changes) = 0;
  virtual Status UpdateAssetCategory(const std::string& id, const std::string& category) = 0;
  virtual Status DeleteAsset(const std::string& id) = 0;

  // ---- Tags and projects
  virtual Result<std::optional<std::vector<std::string>>> ListTags() = 0;
  virtual Status InsertProject(models::Project& p) = 0;
  virtual Result<std::optional<std::vector<models::Project>>> ListProjects() = 0;
  virtual Result<std::vector<ProjectCount>> CountProjectMembers() = 0;
  virtual Status RenameProject(const std::string& id, const std::string& name) = 0;
  virtual Status DeleteProject(const std::string& id) = 0;

  // ---- Links, notes, distributions
  virtual Status LinkAssets(const std::string& id, const std::string& other_id) = 0;
  virtual Status UnlinkAssets(const std::string& id, const std::string& other_id) = 0;
  virtual Result<std::vector<models::Asset>> LinkedAssets(const std::string& asset_id) = 0;
  virtual Status InsertAssetNote(models::AssetNote& n) = 0;
  virtual Result<std::vector<models::AssetNote>> ListAssetNotes(const std::string& asset_id) = 0;
  virtual Status UpdateAssetNote(const std::string& asset_id, const std::string& note_id,
                                 const std::optional<std::string>& body,
                                 std::optional<bool> resolved) = 0;
  virtual Status DeleteAssetNote(const std::string& asset_id, const std::string& note_id) = 0;
  virtual Status InsertAssetDistribution(models::AssetDistribution& d) = 0;
  virtual Result<std::vector<models::AssetDistribution>> ListAssetDistributions(
      const std::string& asset_id) = 0;
  virtual Status DeleteAssetDistribution(const std::string& asset_id,
                                         const std::string& distribution_id) = 0;

  // Holds the lease of one asset until it is destroyed (LockAsset).
  class AssetLease {
   public:
    virtual ~AssetLease() = default;
  };
  // Blocks until no other process on this catalogue holds asset id's
  // lease, then gives one: the operations that replace or remove an asset's
  // files take it (after the process's own lock of the asset), so two
  // processes sharing the catalogue and the files never write one asset's
  // files at once. A catalogue that only one process can open gives a
  // lease that holds nothing. Error: "lock asset: %w".
  virtual Result<std::unique_ptr<AssetLease>> LockAsset(const std::string& id) = 0;

  // ---- Versions, and keeping the file store in step
  virtual Result<std::vector<models::AssetVersion>> ListAssetVersions(
      const std::string& asset_id) = 0;
  virtual Result<std::optional<models::AssetVersion>> GetAssetVersion(const std::string& asset_id,
                                                                      int64_t version) = 0;
  virtual Status DeleteAssetVersion(const std::string& asset_id, int64_t version) = 0;
  virtual Status CommitReplacement(models::AssetVersion& record, const models::Asset& next) = 0;
  virtual Result<CatalogueFiles> ListCatalogueFiles() = 0;
  virtual Status RaiseAssetVersion(const std::string& id, int64_t version) = 0;
};

}  // namespace kivo::db
