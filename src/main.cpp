// kivo: the asset library server. Takes no arguments; configured by the
// environment variables KIVO_DATA_DIR (default "./data") and KIVO_ADDR
// (default "127.0.0.1:8790"), KIVO_DATABASE_URL ("postgres://...") to keep
// the catalogue in PostgreSQL instead of kivo.db, and KIVO_STORE_URL ("s3://bucket/prefix",
// with KIVO_S3_ENDPOINT, KIVO_S3_REGION, AWS_ACCESS_KEY_ID and
// AWS_SECRET_ACCESS_KEY) to keep the files in an object store instead of
// the data directory. Serves until the listener fails; every failure
// before or during serving is fatal (one log line, exit status 1). The
// library is reconciled (library/reconcile.h) before serving when its
// files are in the data directory, and once in the background while
// serving when they are in an object store, which logs one line when it
// ends.
//
// "kivo migrate --to-database postgres://... --to-store s3://bucket/prefix"
// (either or both; the S3 variables above for the store) instead copies the
// library in KIVO_DATA_DIR (library/migrate.h): its catalogue into that
// database, every row checked, and its files and thumbnails into that
// object store, checked by hash; run again, it writes only what is missing
// or differs. Exit status 0 when every file is there, 1 on a failure, 2
// for a wrong command line.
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
#include "db/pg/pg_catalogue.h"
#include "db/sqlite_catalogue.h"
#include "http/embedded.h"
#include "http/reply.h"
#include "http/request_guard.h"
#include "http/router.h"
#include "http/server.h"
#include "http/static_files.h"
#include "library/library.h"
#include "storage/local_store.h"
#include "storage/s3_store.h"
#include "storage/thumbnail.h"
#include "util/log.h"
#include "util/path.h"
#include "util/work_queue.h"

namespace {

constexpr const char* kVersion = "v0.2.3";
// The most new files that wait for their thumbnail.
constexpr size_t kThumbnailQueue = 10000;
// How old a leftover in the object store must be before the reconcile
// judges it: longer than any upload or replacement takes from its first
// write to its commit, on this node or another.
constexpr std::time_t kSweepGraceSeconds = 60 * 60;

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

// The files of the library: the data directory's store, or the object
// store that KIVO_STORE_URL names (remote is then true).
struct OpenedStore {
  std::unique_ptr<kivo::storage::Store> store;
  bool remote = false;
};

std::unique_ptr<kivo::storage::LocalStore> OpenLocalStore(const std::string& data_dir) {
  using namespace kivo;
  auto local = storage::New(data_dir);
  if (!local) LogFatal("init storage: " + local.error().message());
  return std::make_unique<storage::LocalStore>(std::move(*local));
}

OpenedStore OpenStore(const std::string& data_dir) {
  using namespace kivo;
  if (Variable("KIVO_STORE_URL").empty()) return {OpenLocalStore(data_dir), false};
  auto settings = S3Settings(Variable("KIVO_STORE_URL"));
  if (!settings) LogFatal("init storage: " + settings.error().message());
  auto remote = storage::OpenS3Store(std::move(*settings), JoinPath(data_dir, "scratch"));
  if (!remote) LogFatal("init storage: " + remote.error().message());
  return {std::move(*remote), true};
}

// Before anything is served: finish or undo what a crash interrupted. A
// reconcile that fails is logged and leaves the library no worse than it
// found it, so serving goes on.
void ReconcileAlone(const kivo::library::Library& library) {
  using namespace kivo;
  library::ReconcileOptions options;
  options.context = "start-up sweep";
  if (auto swept = library.Reconcile(options); !swept) {
    LogLine(swept.error().message());
  } else if (!swept->Empty()) {
    LogLine(swept->Summary(options.context));
  }
  // The reconcile held a map of every asset; for a large library that is
  // tens of megabytes, freed by now but kept by the allocator unless handed
  // back.
  malloc_trim(0);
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
  const auto from = OpenLocalStore(data_dir);
  const library::Library library(**catalogue, *from);
  // The reconcile first finishes what a crash left half done, so that what
  // is moved is what the catalogue names.
  ReconcileAlone(library);
  std::unique_ptr<storage::S3Store> to;
  if (settings) {
    auto opened = storage::OpenS3Store(std::move(*settings), JoinPath(data_dir, "scratch"));
    if (!opened) LogFatal("migrate: " + opened.error().message());
    to = std::move(*opened);
  }
  library::MigrateTarget target;
  if (!to_database.empty()) {
    target.rows = &(*catalogue)->handle();
    target.database_url = std::string(to_database);
  }
  target.store = to.get();
  int64_t seen = 0;
  library::CopyProgress progress;
  progress.catalogue = [](const db::CatalogueCopyReport& copied) {
    LogLine("migrate: " + copied.Summary());
  };
  progress.file = [&](std::string_view) {
    if (++seen % 1000 == 0) LogLine("migrate: " + std::to_string(seen) + " files checked");
  };
  auto report = library.CopyTo(target, progress);
  if (!report) LogFatal("migrate: " + report.error().message());
  if (report->files) {
    for (const auto& name : report->files->missing) LogLine("migrate: not in the library: " + name);
    LogLine("migrate: " + report->files->Summary());
  }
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
  const OpenedStore opened = OpenStore(data_dir);
  library::Library library(*catalogue, *opened.store);
  if (!opened.remote) ReconcileAlone(library);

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
  handler.Library = &library;
  handler.Routes(router);
  // One thread makes thumbnails of new files, so uploads never wait for
  // them; a thumbnail dropped from a full queue is made when first asked.
  WorkQueue thumbnails(kThumbnailQueue, 1, [&library](const std::string& id) {
    (void)library.MakeThumbnail(id);  // failures are logged and remembered there
  });
  library.SetThumbnailQueue(&thumbnails);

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
  // An object store is reconciled once beside serving, which does not wait
  // for it: other nodes may be serving from it. The thread is joined, not
  // detached: declared after everything it uses, it is asked to stop and
  // joined before they go, should main ever return. Serving ends only in
  // LogFatal's _exit, which ends the reconcile wherever it is, as a crash
  // would; every step of it allows that.
  std::jthread sweep;
  if (opened.remote) {
    const std::time_t cutoff = std::time(nullptr) - kSweepGraceSeconds;
    sweep = std::jthread([&library, cutoff](std::stop_token stop) {
      library::ReconcileOptions options;
      options.cutoff = cutoff;
      options.stop = std::move(stop);
      options.context = "object store sweep";
      auto swept = library.Reconcile(options);
      LogLine(swept ? swept->Summary(options.context) : swept.error().message());
      malloc_trim(0);  // the catalogue's names it held, as after the start-up one
    });
  }
  auto served = server.Serve();
  LogFatal("server: " + (served ? std::string("listener closed") : served.error().message()));
}
