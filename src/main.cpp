// kivo: the asset library server. Takes no arguments; configured by the
// environment variables KIVO_DATA_DIR (default "./data") and KIVO_ADDR
// (default "127.0.0.1:8790"), KIVO_DATABASE_URL ("postgres://...") to keep
// the catalogue in PostgreSQL instead of kivo.db, and KIVO_STORE_URL ("s3://bucket/prefix",
// with KIVO_S3_ENDPOINT, KIVO_S3_REGION, AWS_ACCESS_KEY_ID and
// AWS_SECRET_ACCESS_KEY) to keep the files in an object store instead of
// the data directory. Serves until the listener fails; every failure
// before or during serving is fatal (one log line, exit status 1). Files in
// an object store are swept once in the background while serving
// (storage/s3_sweep.h), which logs one line when it ends.
//
// "kivo migrate --to-database postgres://... --to-store s3://bucket/prefix"
// (either or both; the S3 variables above for the store) instead copies the
// library in KIVO_DATA_DIR: its catalogue into that database, every row
// checked (db/pg/copy_catalogue.h), and its files and thumbnails into that
// object store, checked by hash (storage/migrate.h); run again, it writes
// only what is missing or differs. Exit status 0 when every file
// is there, 1 on a failure, 2 for a wrong command line.
#include <malloc.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/handler.h"
#include "db/pg/copy_catalogue.h"
#include "db/pg/pg_catalogue.h"
#include "db/sqlite_catalogue.h"
#include "http/embedded.h"
#include "http/reply.h"
#include "http/request_guard.h"
#include "http/router.h"
#include "http/server.h"
#include "http/static_files.h"
#include "storage/local_store.h"
#include "storage/migrate.h"
#include "storage/reconcile.h"
#include "storage/s3_store.h"
#include "storage/s3_sweep.h"
#include "storage/thumbnail.h"
#include "util/log.h"
#include "util/path.h"
#include "util/work_queue.h"

namespace {

constexpr const char* kVersion = "v0.2.3";
// The most new files that wait for their thumbnail.
constexpr size_t kThumbnailQueue = 10000;
// How old a leftover in the object store must be before the sweep judges
// it: longer than any upload or replacement takes from its first write to
// its commit, on this node or another.
constexpr std::time_t kSweepGraceSeconds = 60 * 60;

// This process's own lock of an asset, held by the object store's sweep.
struct HeldAssetLock final : kivo::storage::AssetHold {
  HeldAssetLock(kivo::api::AssetLocks& locks, const std::string& id) : guard(locks.Lock(id)) {}
  kivo::api::AssetLocks::Guard guard;
};

// The variable's value, or fallback when it is unset or empty.
std::string Setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// The variable's value, or "" when it is unset.
std::string_view Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The object store's settings: url and the S3 variables of the environment.
kivo::Result<kivo::s3::Settings> S3Settings(std::string_view url) {
  return kivo::s3::ParseSettings({url, Variable("KIVO_S3_ENDPOINT"), Variable("KIVO_S3_REGION"),
                                  Variable("AWS_ACCESS_KEY_ID"),
                                  Variable("AWS_SECRET_ACCESS_KEY")});
}

// The catalogue: kivo.db in the data directory, or the PostgreSQL database
// that KIVO_DATABASE_URL names (which several processes may share).
std::unique_ptr<kivo::db::Catalogue> OpenCatalogue(const std::string& data_dir) {
  using namespace kivo;
  if (const std::string_view url = Variable("KIVO_DATABASE_URL"); !url.empty()) {
    auto pg = db::PgCatalogue::Open(url);
    if (!pg) LogFatal(pg.error().message());
    return std::move(*pg);
  }
  auto sqlite = db::OpenSqliteCatalogue(JoinPath(data_dir, "kivo.db"));
  if (!sqlite) LogFatal("open db: " + sqlite.error().message());
  return std::move(*sqlite);
}

// The data directory's store, finished by the start-up sweep
// (storage/reconcile.h).
std::unique_ptr<kivo::storage::LocalStore> OpenLocalStore(const std::string& data_dir,
                                                          kivo::db::Catalogue& catalogue) {
  using namespace kivo;
  auto local = storage::New(data_dir);
  if (!local) LogFatal("init storage: " + local.error().message());
  // Before anything is served: finish or undo what a crash interrupted. A
  // sweep that fails is logged and leaves the library no worse than it
  // found it, so serving goes on.
  if (auto swept = storage::SweepAndReconcile(catalogue, *local); !swept) {
    LogLine(swept.error().message());
  } else if (!swept->Empty()) {
    LogLine(swept->Summary());
  }
  // The sweep held a map of every asset; for a large library that is tens
  // of megabytes, freed by now but kept by the allocator unless handed back.
  malloc_trim(0);
  return std::make_unique<storage::LocalStore>(std::move(*local));
}

// The store of the files: the data directory's, or the object store that
// KIVO_STORE_URL names. Other nodes may be working on an object store, so
// it is not swept here, before serving, but beside serving (main).
std::unique_ptr<kivo::storage::Store> OpenStore(const std::string& data_dir,
                                                kivo::db::Catalogue& catalogue) {
  using namespace kivo;
  if (Variable("KIVO_STORE_URL").empty()) return OpenLocalStore(data_dir, catalogue);
  auto settings = S3Settings(Variable("KIVO_STORE_URL"));
  if (!settings) LogFatal("init storage: " + settings.error().message());
  auto remote = storage::OpenS3Store(std::move(*settings), JoinPath(data_dir, "scratch"));
  if (!remote) LogFatal("init storage: " + remote.error().message());
  return std::move(*remote);
}

constexpr const char* kMigrateUsage =
    "usage: kivo migrate [--to-database postgres://...] [--to-store s3://bucket[/prefix]]";

// "kivo migrate ...": see the comment at the top.
int Migrate(const std::vector<std::string_view>& args, const std::string& data_dir) {
  using namespace kivo;
  std::string_view to_database, to_store;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view* target = args[i] == "--to-store"      ? &to_store
                               : args[i] == "--to-database" ? &to_database
                                                            : nullptr;
    if (target == nullptr || i + 1 == args.size() || !target->empty() || args[i + 1].empty()) {
      LogLine(kMigrateUsage);
      return 2;
    }
    *target = args[++i];
  }
  if (to_database.empty() && to_store.empty()) {
    LogLine(kMigrateUsage);
    return 2;
  }
  std::optional<s3::Settings> settings;
  if (!to_store.empty()) {
    auto parsed = S3Settings(to_store);
    if (!parsed) {
      LogLine("migrate: " + parsed.error().message());
      return 2;
    }
    settings = std::move(*parsed);
  }
  auto catalogue = db::OpenSqliteCatalogue(JoinPath(data_dir, "kivo.db"));
  if (!catalogue) LogFatal("migrate: open db: " + catalogue.error().message());
  // The sweep first finishes what a crash left half done, so that what is
  // moved is what the catalogue names.
  const auto from = OpenLocalStore(data_dir, **catalogue);
  if (!to_database.empty()) {
    auto copied = db::CopyCatalogueToPostgres((*catalogue)->handle(), to_database);
    if (!copied) LogFatal("migrate: " + copied.error().message());
    LogLine("migrate: " + copied->Summary());
  }
  if (!settings) return 0;
  auto to = storage::OpenS3Store(std::move(*settings), JoinPath(data_dir, "scratch"));
  if (!to) LogFatal("migrate: " + to.error().message());
  int64_t seen = 0;
  auto report = storage::CopyLibraryFiles(**catalogue, *from, **to, [&](std::string_view) {
    if (++seen % 1000 == 0) LogLine("migrate: " + std::to_string(seen) + " files checked");
  });
  if (!report) LogFatal("migrate: " + report.error().message());
  for (const auto& name : report->missing) LogLine("migrate: not in the library: " + name);
  LogLine("migrate: " + report->Summary());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kivo;

  const std::string data_dir = Setting("KIVO_DATA_DIR", "./data");
  if (auto made = MakeDirs(data_dir, 0755); !made) {
    LogFatal("create data dir: " + made.error().message());
  }

  if (argc > 1 && std::string_view(argv[1]) == "migrate") {
    return Migrate(std::vector<std::string_view>(argv + 2, argv + argc), data_dir);
  }

  const std::unique_ptr<db::Catalogue> catalogue = OpenCatalogue(data_dir);

  if (auto started = storage::StartThumbnails("kivo"); !started) {
    LogFatal(started.error().message());
  }
  const std::unique_ptr<storage::Store> store = OpenStore(data_dir, *catalogue);

  const auto& client_files = http::EmbeddedFiles();
  if (client_files.empty()) LogFatal("static fs: the client tree is empty");

  http::Router router;
  auto plain = [](const char* text) {
    return [text](http::Request&) { return http::Text(200, text, "text/plain; charset=utf-8"); };
  };
  // Answered on the I/O threads: these never wait for anything.
  constexpr auto kNever = http::Router::Blocking::kNever;
  router.Handle("/healthz", plain("ok"), kNever);
  router.Handle("/version", plain(kVersion), kNever);

  api::Handler handler;
  handler.DB = catalogue.get();
  handler.Store = store.get();
  handler.Routes(router);
  // One thread makes thumbnails of new files, so uploads never wait for
  // them; a thumbnail dropped from a full queue is made when first asked.
  WorkQueue thumbnails(kThumbnailQueue, 1, [&handler](const std::string& id) {
    (void)handler.makeThumbnail(id);  // failures are logged and remembered there
  });
  handler.thumbnail_queue = &thumbnails;

  router.Handle("/", http::StaticHandler(client_files), kNever);  // served from memory

  const std::string addr = Setting("KIVO_ADDR", "127.0.0.1:8790");
  http::RequestGuard guard;
  guard.check_host = http::ListensOnLoopbackOnly(addr);
  guard.allowed_hosts = http::ParseHostList(Setting("KIVO_ALLOWED_HOSTS", ""));
  router.Before([guard](const http::Request& req) { return guard.Check(req); });
  LogLine(std::string("KIVO ") + kVersion + " listening on " + addr + " (data dir: " + data_dir +
          ")");

  http::Server server(router);
  if (auto listening = server.Listen(addr); !listening) {
    LogFatal("server: " + listening.error().message());
  }
  // The object store's sweep runs once beside serving, which does not wait
  // for it. The thread is joined, not detached: declared after everything
  // it uses, it is asked to stop and joined before they go, should main
  // ever return. Serving ends only in LogFatal's _exit, which ends the
  // sweep wherever it is, as a crash would; every step of it allows that.
  std::jthread sweep;
  if (const auto* remote = dynamic_cast<const storage::S3Store*>(store.get())) {
    const std::time_t cutoff = std::time(nullptr) - kSweepGraceSeconds;
    sweep = std::jthread([&handler, remote, cutoff](std::stop_token stop) {
      storage::ObjectSweepOptions options;
      options.cutoff = cutoff;
      options.stop = std::move(stop);
      options.hold_asset = [&handler](const std::string& id) {
        return std::make_unique<HeldAssetLock>(handler.asset_locks, id);
      };
      auto swept = storage::SweepObjectStore(*handler.DB, *remote, options);
      LogLine(swept ? swept->Summary() : swept.error().message());
      malloc_trim(0);  // the catalogue's names it held, as after the local sweep
    });
  }
  auto served = server.Serve();
  LogFatal("server: " + (served ? std::string("listener closed") : served.error().message()));
}
