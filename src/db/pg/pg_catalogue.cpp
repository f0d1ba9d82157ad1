#include "db/pg/pg_catalogue.h"

#include <utility>

#include "db/schema.h"

namespace kivo::db {

namespace {

using pg::Pool;

// Connections per pool: statements, and the connections holding leases.
constexpr size_t kConnections = 8;
constexpr size_t kLockConnections = 4;
// The longest search text: SQLite's default limit on LIKE patterns less
// the two "%", so that both catalogues refuse the same searches.
constexpr size_t kMaxSearchBytes = 50000 - 2;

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
    // Two nodes may start at once: the script makes the schema under one
    // lock, in one transaction.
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

Result<std::unique_ptr<Catalogue::AssetLease>> PgCatalogue::LockAsset(const std::string& id) {
  // No asset has such an id, nor files named by it: nothing to hold.
  if (!PgHoldable(id)) return std::make_unique<AssetLease>();
  auto lease = locks_->Acquire();
  if (!lease) return Fail(std::move(lease).error().Wrap("lock asset"));
  if (auto st = (*lease)->Exec("SELECT pg_advisory_lock(hashtextextended($1, 0))", id); !st) {
    return Fail(std::move(st).error().Wrap("lock asset"));
  }
  return std::make_unique<AdvisoryLease>(std::move(*lease), id);
}

}  // namespace kivo::db
