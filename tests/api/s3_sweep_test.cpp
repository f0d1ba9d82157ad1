// The reconcile beside serving (library/reconcile.h), the object store's
// sweep, over a library in an S3 server on loopback, with a SQLite
// catalogue: one kind of leftover at a
// time, judged old (a cut-off after now) and young (one an hour ago); a
// replacement another node commits while the sweep waits for the asset;
// failures of the store halfway.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "db/db.h"
#include "db/sqlite_catalogue.h"
#include "library/library.h"
#include "s3_server.h"
#include "storage/s3_store.h"
#include "temp_dir.h"

namespace kivo::library {
namespace {

using storage::OpenS3Store;
using storage::S3Store;
using ObjectSweepReport = ReconcileReport;
// Called with each asset id once the sweep holds it.
using HoldAsset = std::function<void(const std::string& id)>;

using testing::S3Server;
using testing::TempDir;

const std::string kA = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string kB = "bbbbbbbb-0000-4000-8000-000000000002";  // in no row

// Cut-offs that make everything written so far old, and all of it young.
std::time_t Later() {
  return std::time(nullptr) + 60;
}
std::time_t HourAgo() {
  return std::time(nullptr) - 3600;
}

// The counts that say what the sweep did (not what it left alone).
int Actions(const ObjectSweepReport& r) {
  return r.temps_removed + r.uploads_aborted + r.pending_rolled_forward + r.pending_removed +
         r.moved_to_lost_found + r.stale_thumbnails_removed;
}

// A library under a key prefix of its own: asset A at version 3 with its
// current file "A.png", the copies of versions 1 and 2, its current
// thumbnail "A-v3.jpg" and an unversioned "A.jpg", all recorded and stored.
class ObjectLibrary {
 public:
  ObjectLibrary(const S3Server& server, const std::string& prefix)
      : settings_(server.Settings(prefix)), client_(settings_) {
    auto catalogue = db::OpenSqliteCatalogue(dir_.File("kivo.db"));
    EXPECT_TRUE(catalogue) << catalogue.error().message();
    catalogue_ = std::move(*catalogue);
    auto store = OpenS3Store(settings_, dir_.File("scratch"));
    EXPECT_TRUE(store) << store.error().message();
    store_ = std::move(*store);

    models::Asset a;
    a.ID = kA;
    a.Filename = kA + ".png";
    a.OriginalName = "cur.png";
    EXPECT_TRUE(db::InsertAsset(db(), a));
    SetCurrent(".png", 3);
    Record(1, "one");
    Record(2, "two");
    Put("files/" + kA + ".png", "cur");
    Put("thumbs/" + kA + "-v3.jpg", "thumb 3");
    Put("thumbs/" + kA + ".jpg", "thumb");
  }

  db::DB& db() { return catalogue_->handle(); }
  db::Catalogue& catalogue() { return *catalogue_; }
  const s3::Settings& settings() const { return settings_; }

  void SetCurrent(const std::string& ext, int64_t version) {
    EXPECT_TRUE(db::SetAssetCurrentFile(db(), kA, kA + ext, "cur" + ext, "", "image", 3, version));
  }
  // A version record of A and its copy.
  void Record(int64_t n, const std::string& bytes) {
    models::AssetVersion v;
    v.ID = "v" + std::to_string(n);
    v.AssetID = kA;
    v.Version = n;
    v.Filename = kA + "-v" + std::to_string(n) + ".png";
    v.Size = static_cast<int64_t>(bytes.size());
    EXPECT_TRUE(db::InsertAssetVersion(db(), v));
    Put("files/" + v.Filename, bytes);
  }

  void Put(const std::string& key, std::string bytes) {
    BytesReader r(bytes);
    auto put = client_.Put(key, r);
    EXPECT_TRUE(put) << put.error().message();
  }

  // A multipart upload under key that was neither completed nor aborted, as
  // a writer that crashed halfway leaves it.
  void LeaveUpload(const S3Server& server, const std::string& key) {
    s3::Settings small = settings_;
    small.part_size = 1024;
    EXPECT_EQ(server.FailNext("CompleteMultipartUpload", 1, "403 AccessDenied"), 0);
    EXPECT_EQ(server.FailNext("AbortMultipartUpload", 1, "403 AccessDenied"), 0);
    const std::string partial(3000, 'u');
    BytesReader r(partial);
    EXPECT_FALSE(s3::Client(small).Put(key, r));
    EXPECT_EQ(server.FailNext("CompleteMultipartUpload", 0), 0);
    EXPECT_EQ(server.FailNext("AbortMultipartUpload", 0), 0);
  }

  // Every object under the prefix with its bytes, and "uploads/<key>" for
  // every unfinished upload.
  std::map<std::string, std::string> Bucket() {
    std::map<std::string, std::string> all;
    EXPECT_TRUE(client_.List("", [&](const s3::ListEntry& e) -> Status {
      std::string& bytes = all[e.key];
      return client_.Get(e.key, [&](std::string_view piece) -> Status {
        bytes += piece;
        return {};
      });
    }));
    EXPECT_TRUE(client_.ListUploads("", [&](const s3::PendingUpload& u) -> Status {
      all["uploads/" + u.key] = "(unfinished)";
      return {};
    }));
    return all;
  }

  Result<ObjectSweepReport> Sweep(std::time_t cutoff, HoldAsset hold = {},
                                  std::stop_token stop = {}) {
    ReconcileOptions options;
    options.cutoff = cutoff;
    options.held = std::move(hold);
    options.stop = std::move(stop);
    options.context = "object store sweep";
    return kivo::library::Library(*catalogue_, *store_).Reconcile(options);
  }

 private:
  TempDir dir_;
  s3::Settings settings_;
  s3::Client client_;
  std::unique_ptr<db::SqliteCatalogue> catalogue_;
  std::unique_ptr<S3Store> store_;
};

class S3SweepTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new S3Server(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server_->ok()); }

  // A library of its own for each call.
  static std::unique_ptr<ObjectLibrary> NewLibrary() {
    static int libraries = 0;
    return std::make_unique<ObjectLibrary>(*server_, "lib" + std::to_string(++libraries) + "/");
  }

  static S3Server* server_;
};

S3Server* S3SweepTest::server_ = nullptr;

TEST_F(S3SweepTest, EachLeftoverIsHandledOnceOldAndLeftAloneWhileYoung) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> put;       // objects added to the library
    std::function<void(ObjectLibrary&)> arrange;  // anything else, or nothing
    // The keys the sweep changes: their bytes afterwards, or nullopt for gone.
    std::map<std::string, std::optional<std::string>> change;
    ObjectSweepReport want;
  };
  const std::string files = "files/", thumbs = "thumbs/", lost = "lost+found/";
  const Case cases[] = {
      {"temporary file",
       {{files + ".tmp-" + kA + "-u1", "partial"}},
       nullptr,
       {{files + ".tmp-" + kA + "-u1", std::nullopt}},
       {.temps_removed = 1}},
      {"temporary thumbnail",
       {{thumbs + ".tmp-" + kA + "-v3.jpg-u1", "partial"}},
       nullptr,
       {{thumbs + ".tmp-" + kA + "-v3.jpg-u1", std::nullopt}},
       {.temps_removed = 1}},
      {"unfinished upload",
       {},
       [](ObjectLibrary& lib) { lib.LeaveUpload(*server_, "files/.tmp-" + kA + "-big"); },
       {{"uploads/files/.tmp-" + kA + "-big", std::nullopt}},
       {.uploads_aborted = 1}},
      {"pending file whose commit happened and rename did not",
       {{files + ".pending-" + kA + "-v3.png", "new"}},
       nullptr,
       {{files + ".pending-" + kA + "-v3.png", std::nullopt}, {files + kA + ".png", "new"}},
       {.pending_rolled_forward = 1}},
      {"replacement under a new extension that crashed after its commit",
       {{files + ".pending-" + kA + "-v4.jpg", "new"}},
       [](ObjectLibrary& lib) {
         lib.Record(3, "cur");
         lib.SetCurrent(".jpg", 4);
       },
       {{files + ".pending-" + kA + "-v4.jpg", std::nullopt},
        {files + kA + ".jpg", "new"},
        // The file under the old extension that it did not remove.
        {files + kA + ".png", std::nullopt},
        {lost + kA + ".png", "cur"},
        {thumbs + kA + "-v3.jpg", std::nullopt}},
       {.pending_rolled_forward = 1, .moved_to_lost_found = 1, .stale_thumbnails_removed = 1}},
      {"pending file never committed",
       {{files + ".pending-" + kA + "-v4.png", "new"}},
       nullptr,
       {{files + ".pending-" + kA + "-v4.png", std::nullopt}},
       {.pending_removed = 1}},
      {"pending file of an asset that is gone",
       {{files + ".pending-" + kB + "-v1.png", "new"}},
       nullptr,
       {{files + ".pending-" + kB + "-v1.png", std::nullopt}},
       {.pending_removed = 1}},
      {"file that no row names",
       {{files + kB + ".png", "lost bytes"}},
       nullptr,
       {{files + kB + ".png", std::nullopt}, {lost + kB + ".png", "lost bytes"}},
       {.moved_to_lost_found = 1}},
      {"version copy that no record names",
       {{files + kA + "-v5.png", "five"}},
       nullptr,
       {{files + kA + "-v5.png", std::nullopt}, {lost + kA + "-v5.png", "five"}},
       {.moved_to_lost_found = 1}},
      {"thumbnail of an older version",
       {{thumbs + kA + "-v2.jpg", "thumb 2"}},
       nullptr,
       {{thumbs + kA + "-v2.jpg", std::nullopt}},
       {.stale_thumbnails_removed = 1}},
      {"thumbnails of an asset that is gone",
       {{thumbs + kB + "-v1.jpg", "thumb"}, {thumbs + kB + ".jpg", "thumb"}},
       nullptr,
       {{thumbs + kB + "-v1.jpg", std::nullopt}, {thumbs + kB + ".jpg", std::nullopt}},
       {.stale_thumbnails_removed = 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto lib = NewLibrary();
    for (const auto& [key, bytes] : c.put) lib->Put(key, bytes);
    if (c.arrange) c.arrange(*lib);
    const auto before = lib->Bucket();

    auto young = lib->Sweep(HourAgo());
    ASSERT_TRUE(young) << young.error().message();
    EXPECT_EQ(young->Summary("object store sweep"),
              ObjectSweepReport{.too_recent = Actions(c.want)}.Summary("object store sweep"));
    EXPECT_EQ(lib->Bucket(), before);

    auto old = lib->Sweep(Later());
    ASSERT_TRUE(old) << old.error().message();
    EXPECT_EQ(old->Summary("object store sweep"), c.want.Summary("object store sweep"));
    auto want = before;
    for (const auto& [key, bytes] : c.change) {
      if (bytes) {
        want[key] = *bytes;
      } else {
        EXPECT_EQ(want.erase(key), 1u) << key;
      }
    }
    EXPECT_EQ(lib->Bucket(), want);

    auto again = lib->Sweep(Later());
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_TRUE(again->Empty()) << again->Summary("object store sweep");
    EXPECT_EQ(lib->Bucket(), want);
  }
}

TEST_F(S3SweepTest, ANameTakenInLostFoundKeepsWhatIsThereAndTheNewcomerBeside) {
  auto lib = NewLibrary();
  const std::string taken = "lost+found/" + kB + ".png";
  lib->Put(taken, "earlier");
  lib->Put("files/" + kB + ".png", "later");
  auto swept = lib->Sweep(Later());
  ASSERT_TRUE(swept) << swept.error().message();
  EXPECT_EQ(swept->moved_to_lost_found, 1);

  std::map<std::string, std::string> lost;
  for (const auto& [key, bytes] : lib->Bucket()) {
    if (key.starts_with("lost+found/")) lost[key] = bytes;
  }
  ASSERT_EQ(lost.size(), 2u);
  EXPECT_EQ(lost[taken], "earlier");
  lost.erase(taken);
  EXPECT_TRUE(lost.begin()->first.starts_with(taken + ".")) << lost.begin()->first;
  EXPECT_EQ(lost.begin()->second, "later");
}

// Another node replaces A's file (v3 ".png" to v4 ".jpg") and commits while
// the sweep waits for A's locks. What the sweep saw before then (a pending
// file no commit named yet, a leftover "A.jpg" no row named) must be judged
// by the catalogue as it is once the sweep holds them.
TEST_F(S3SweepTest, WhatIsFoundIsJudgedAgainOnceTheAssetIsHeld) {
  auto lib = NewLibrary();
  lib->Put("files/" + kA + ".jpg", "left by an old failure");
  lib->Put("files/.pending-" + kA + "-v4.jpg", "new");
  int holds = 0;
  HoldAsset hold = [&](const std::string& id) {
    EXPECT_EQ(id, kA);
    if (++holds == 1) {
      lib->Record(3, "cur");  // the copy aside and its record
      lib->SetCurrent(".jpg", 4);
    }
  };
  auto swept = lib->Sweep(Later(), hold);
  ASSERT_TRUE(swept) << swept.error().message();

  auto bucket = lib->Bucket();
  EXPECT_EQ(bucket["files/" + kA + ".jpg"], "new");
  EXPECT_FALSE(bucket.contains("files/.pending-" + kA + "-v4.jpg"));
  EXPECT_EQ(bucket["files/" + kA + "-v3.png"], "cur");
  EXPECT_FALSE(bucket.contains("lost+found/" + kA + ".jpg"));
  EXPECT_EQ(swept->pending_rolled_forward, 1);
  EXPECT_EQ(swept->moved_to_lost_found, 0);
  // The file under the old extension, which the snapshot still named, is
  // left for the next sweep, which finds it no row's.
  EXPECT_EQ(bucket["files/" + kA + ".png"], "cur");
  swept = lib->Sweep(Later(), hold);
  ASSERT_TRUE(swept) << swept.error().message();
  EXPECT_EQ(swept->moved_to_lost_found, 1);
  EXPECT_EQ(lib->Bucket()["lost+found/" + kA + ".png"], "cur");
}

TEST_F(S3SweepTest, AFailureStopsTheSweepWithWhatFailedAndLosesNothing) {
  struct Case {
    const char* what;
    const char* op;  // the S3 operation made to fail, or "" for a stop asked for
    std::string leftover;
    std::string error;
  };
  const Case cases[] = {
      {"delete refused", "DeleteObject", "files/.tmp-" + kA + "-u1",
       "object store sweep: temporary objects: s3 delete files/.tmp-" + kA +
           "-u1: 403 AccessDenied"},
      {"copy into lost+found refused", "CopyObject", "files/" + kB + ".png",
       "object store sweep: lost+found: s3 copy files/" + kB + ".png to lost+found/" + kB +
           ".png: 403 AccessDenied"},
      {"stop asked for", "", "files/" + kB + ".png", "object store sweep: stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto lib = NewLibrary();
    lib->Put(c.leftover, "bytes");
    const auto before = lib->Bucket();
    std::stop_source stop;
    if (*c.op != '\0') {
      ASSERT_EQ(server_->FailNext(c.op, 1, "403 AccessDenied"), 0);
    } else {
      stop.request_stop();
    }
    auto failed = lib->Sweep(Later(), {}, stop.get_token());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), c.error);
    EXPECT_EQ(lib->Bucket(), before);
    if (*c.op != '\0') {
      EXPECT_EQ(server_->FailNext(c.op, 0), 0);
    }

    // The next sweep does the work.
    auto swept = lib->Sweep(Later());
    ASSERT_TRUE(swept) << swept.error().message();
    EXPECT_EQ(Actions(*swept), 1) << swept->Summary("object store sweep");
    EXPECT_FALSE(lib->Bucket().contains(c.leftover));
  }
}

}  // namespace
}  // namespace kivo::library
