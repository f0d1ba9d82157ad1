// The reconcile run alone (as at start-up) over a local library prepared
// with one kind of leftover at a time, and the per-asset check that every
// operation runs in debug builds.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "db/db.h"
#include "db/sqlite_catalogue.h"
#include "library/library.h"
#include "storage/local_store.h"
#include "storage/names.h"
#include "temp_dir.h"

namespace kivo::library {
namespace {

using storage::LocalStore;
using storage::New;
using storage::ThumbName;

namespace fs = std::filesystem;

// The only asset id that is ever inserted. File names below that carry another id, such as "bbbb"
// or "0f0f0f0f-...", therefore belong to an asset the catalogue does not know.
const std::string kId = "aaaaaaaa-0000-4000-8000-000000000001";

// A data directory with one asset at version 3: current file "<id>.png"
// ("cur") and the copies of versions 1 and 2, all recorded.
class Prepared {
 public:
  // The order matters: db_ points into the catalogue, so the catalogue is opened first, and
  // AddRecord and Write need store_ for their directory. The asset row is inserted before
  // SetCurrent changes it.
  Prepared() {
    catalogue_ = std::make_unique<db::SqliteCatalogue>(std::move(*db::Open(root_ + "/kivo.db")));
    db_ = &catalogue_->handle();
    store_ = *New(root_);
    library_ = std::make_unique<kivo::library::Library>(*catalogue_, store_);
    models::Asset a;
    a.ID = kId;
    a.Filename = kId + ".png";
    a.OriginalName = "cur.png";
    EXPECT_TRUE(db::InsertAsset(*db_, a));
    // Size 3 is the length of "cur", and number 3 is above both version records, so the library
    // starts out consistent.
    SetCurrent(".png", 3, 3);
    Write(a.Filename, "cur");
    AddRecord(1, "one");
    AddRecord(2, "two");
  }

  // Changes only the catalogue, never the disk. Passing ".jpg" here leaves "<id>.png" behind as a
  // file that the asset no longer names.
  void SetCurrent(const std::string& ext, int64_t size, int64_t version) {
    EXPECT_TRUE(
        db::SetAssetCurrentFile(*db_, kId, kId + ext, "cur" + ext, "", "image", size, version));
  }
  // Writes the record and its copy together, with the size taken from data so that the two agree.
  // The asset's own number is left alone, so an n at or above it sets up a broken numbering on
  // purpose.
  void AddRecord(int64_t n, const std::string& data) {
    models::AssetVersion v;
    v.ID = "v" + std::to_string(n);
    v.AssetID = kId;
    v.Version = n;
    v.Filename = kId + "-v" + std::to_string(n) + ".png";
    v.Size = static_cast<int64_t>(data.size());
    EXPECT_TRUE(db::InsertAssetVersion(*db_, v));
    Write(v.Filename, data);
  }
  // Replaces any file of that name. The stream is a temporary, so the data is flushed and the file
  // closed before the next statement runs.
  void Write(const std::string& name, const std::string& data) {
    std::ofstream(store_.FilesDir + "/" + name, std::ios::binary) << data;
  }
  std::string Read(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // The state of in reflects only the open, since copying through rdbuf() does not touch it. An
    // empty file thus reads as "" and only one that cannot be opened as "<missing>".
    return in ? ss.str() : "<missing>";
  }
  std::string File(const std::string& name) const { return Read(store_.FilesDir + "/" + name); }
  std::string Lost(const std::string& name) const { return Read(store_.LostFoundDir + "/" + name); }
  // Nothing is sorted here: a comparison with {5, 3, 2, 1} relies on the catalogue listing the
  // newest version first. A failed query fails the test and yields an empty list.
  std::vector<int64_t> Numbers() {
    std::vector<int64_t> out;
    auto records = db::ListAssetVersions(*db_, kId);
    EXPECT_TRUE(records);
    for (const auto& v : records.value_or(std::vector<models::AssetVersion>{})) {
      out.push_back(v.Version);
    }
    return out;
  }
  // Dereferences both the query's result and the asset in it, so the asset must exist.
  int64_t AssetNumber() { return (*db::GetAsset(*db_, kId))->Version; }

  db::Catalogue& db() { return *catalogue_; }
  const LocalStore& store() const { return store_; }

  Result<ReconcileReport> Sweep() const {
    ReconcileOptions options;
    options.context = "start-up sweep";
    return library_->Reconcile(options);
  }
  Status CheckAssetFiles() const { return library_->CheckAsset(kId); }

 private:
  // Members are built in this order and destroyed in reverse: root_ needs dir_'s path, and
  // library_ goes before the store and catalogue it was given, with the directory last.
  kivo::testing::TempDir dir_;
  const std::string root_ = dir_.path();
  std::unique_ptr<db::SqliteCatalogue> catalogue_;
  db::DB* db_ = nullptr;  // the catalogue's handle
  LocalStore store_;
  std::unique_ptr<kivo::library::Library> library_;
};

using Report = ReconcileReport;

// Each case gets a fresh library, damages it, sweeps once and checks both the report and the disk.
// CheckAsset then confirms the asset's state independently of the report, and a second sweep must
// come back empty, which shows that one run settles everything it can.
TEST(Sweep, EachKindOfLeftoverIsSettled) {
  struct Case {
    std::string name;
    std::function<void(Prepared&)> prepare;
    std::function<void(Prepared&, const Report&)> check;
    bool consistent_after = true;  // CheckAssetFiles passes afterwards
  };
  // The lambdas capture this by reference, so it has to outlive the cases.
  const std::string p = kId;  // shorter lines below
  const Case cases[] = {
      {"nothing to do", [](Prepared&) {},
       [](Prepared&, const Report& r) { EXPECT_TRUE(r.Empty()) << r.Summary("sweep"); }},
      {"temporary file is removed", [&](Prepared& l) { l.Write(".tmp-" + p + "-0b1c", "partial"); },
       [&](Prepared& l, const Report& r) {
         EXPECT_EQ(r.temps_removed, 1);
         EXPECT_EQ(r.moved_to_lost_found, 0);
         EXPECT_EQ(l.File(".tmp-" + p + "-0b1c"), "<missing>");
       }},
      {"only the current versions' thumbnails stay",
       [&](Prepared& l) {
         // A temporary file in the thumbnail directory counts under temps_removed, not as a stale
         // thumbnail.
         std::ofstream(l.store().ThumbsDir + "/.tmp-" + p + "-v3.jpg-0b1c") << "partial";
         std::ofstream(l.store().PathOfThumb(ThumbName(p, 3))) << "thumb";
         std::ofstream(l.store().PathOfThumb(ThumbName(p, 2))) << "stale";
         std::ofstream(l.store().PathOfThumb(ThumbName("0f0f0f0f-dead-4bee-8f00-000000000000", 1)))
             << "gone";
         std::ofstream(l.store().PathOfThumb(ThumbName("0f0f0f0f-dead-4bee-8f00-000000000000")))
             << "gone";
         std::ofstream(l.store().PathOfThumb(ThumbName(p))) << "placed";
         // Near misses of the current thumbnail's name.
         for (const char* name : {"-v03.jpg", "-v3.jpg.jpg", "-v3.png", "-v.jpg", "-v3-v3.jpg"}) {
           std::ofstream(l.store().ThumbsDir + "/" + p + name) << "odd";
         }
       },
       [&](Prepared& l, const Report& r) {
         EXPECT_EQ(r.temps_removed, 1);
         // Eight are version 2's thumbnail, the two of the unknown asset and the five near misses.
         // The thumbnail of version 3 and the one without a number both stay.
         EXPECT_EQ(r.stale_thumbnails_removed, 8);
         EXPECT_EQ(r.moved_to_lost_found, 0);
         EXPECT_EQ(l.Read(l.store().ThumbsDir + "/.tmp-" + p + "-v3.jpg-0b1c"), "<missing>");
         EXPECT_EQ(l.Read(l.store().PathOfThumb(ThumbName(p, 3))), "thumb");
         EXPECT_EQ(l.Read(l.store().PathOfThumb(ThumbName(p, 2))), "<missing>");
         EXPECT_EQ(l.Read(l.store().PathOfThumb(ThumbName(p))), "placed");
       }},
      {"committed pending file rolls forward, the old extension's file goes aside",
       [&](Prepared& l) {
         // The catalogue already says version 4 as .jpg, while the disk still has version 3 as
         // .png and the new data under its pending name. The pending number equals the asset's, so
         // the file counts as committed and takes the current name.
         l.SetCurrent(".jpg", 3, 4);
         l.AddRecord(3, "cur");
         l.Write(".pending-" + p + "-v4.jpg", "new");
       },
       [&](Prepared& l, const Report& r) {
         EXPECT_EQ(r.pending_rolled_forward, 1);
         EXPECT_EQ(l.File(p + ".jpg"), "new");
         EXPECT_EQ(l.File(".pending-" + p + "-v4.jpg"), "<missing>");
         EXPECT_EQ(r.moved_to_lost_found, 1);
         EXPECT_EQ(l.Lost(p + ".png"), "cur");
       }},
      {"uncommitted pending file and its copy aside are not kept in files",
       [&](Prepared& l) {
         // Written without AddRecord, so no record names this copy. The asset is still at 3, so
         // the pending file for version 4 was never committed.
         l.Write(p + "-v3.png", "cur");
         l.Write(".pending-" + p + "-v4.png", "never acknowledged");
       },
       [&](Prepared& l, const Report& r) {
         EXPECT_EQ(r.pending_removed, 1);
         EXPECT_EQ(l.File(".pending-" + p + "-v4.png"), "<missing>");
         EXPECT_EQ(l.File(p + ".png"), "cur");
         EXPECT_EQ(r.moved_to_lost_found, 1);  // the copy: no record names it
         EXPECT_EQ(l.AssetNumber(), 3);
       }},
      {"pending file of an unknown asset is removed",
       [&](Prepared& l) { l.Write(".pending-bbbb-v1.png", "x"); },
       [&](Prepared& l, const Report& r) {
         EXPECT_EQ(r.pending_removed, 1);
         EXPECT_EQ(l.File(".pending-bbbb-v1.png"), "<missing>");
       }},
      {"record without its copy is removed",
       [&](Prepared& l) { fs::remove(l.store().FilesDir + "/" + p + "-v1.png"); },
       [&](Prepared& l, const Report& r) {
         EXPECT_EQ(r.records_without_copy, 1);
         EXPECT_EQ(l.Numbers(), (std::vector<int64_t>{2}));
       }},
      {"record not below the asset's number raises the number and is kept",
       [&](Prepared& l) {
         // Records 3 and 5 both break the rule that records stay below the asset's number 3. One
         // raise to 5 + 1 = 6 settles both, hence numbers_raised is 1, and the gap at 4 is
         // accepted.
         l.AddRecord(3, "only copy of v3");
         l.AddRecord(5, "five");
       },
       [&](Prepared& l, const Report& r) {
         EXPECT_EQ(r.numbers_raised, 1);
         EXPECT_EQ(l.AssetNumber(), 6);
         EXPECT_EQ(l.Numbers(), (std::vector<int64_t>{5, 3, 2, 1}));
         EXPECT_EQ(l.File(p + "-v3.png"), "only copy of v3");
       }},
      {"unnamed file goes to lost+found, beside one of the same name",
       [&](Prepared& l) {
         l.Write("stray.bin", "mine");
         // An ofstream does not create directories, so lost+found has to exist before the older
         // file is placed in it.
         fs::create_directories(l.store().LostFoundDir);
         std::ofstream(l.store().LostFoundDir + "/stray.bin") << "older";
         fs::create_directories(l.store().FilesDir + "/somedir");
       },
       [&](Prepared& l, const Report& r) {
         EXPECT_EQ(r.moved_to_lost_found, 1);
         EXPECT_EQ(l.File("stray.bin"), "<missing>");
         EXPECT_EQ(l.Lost("stray.bin"), "older");
         int found = 0;
         for (const auto& e : fs::directory_iterator(l.store().LostFoundDir)) {
           // The trailing dot skips the older "stray.bin" and matches only the newcomer, whose
           // name gets a suffix that the test leaves open.
           if (e.path().filename().string().starts_with("stray.bin.")) {
             EXPECT_EQ(l.Read(e.path()), "mine");
             ++found;
           }
         }
         EXPECT_EQ(found, 1);
         EXPECT_TRUE(fs::is_directory(l.store().FilesDir + "/somedir"));  // not a file: left
       }},
      {"missing current file and wrong size are reported, the asset stays",
       [&](Prepared& l) { fs::remove(l.store().FilesDir + "/" + p + ".png"); },
       [&](Prepared& l, const Report& r) {
         EXPECT_EQ(r.missing_current, std::vector<std::string>{p});
         EXPECT_NE(r.Summary("sweep").find("assets missing their file: " + p), std::string::npos)
             << r.Summary("sweep");
         // The inner dereference takes the query's result, so what is tested is whether the asset
         // is still there.
         EXPECT_TRUE(*l.db().GetAsset(p));
       },
       false},
      {"size differing from the record is reported",
       [&](Prepared& l) { l.Write(p + ".png", "longer"); },
       [&](Prepared& l, const Report& r) {
         // "longer" has 6 bytes against the recorded 3. The sweep cannot tell which is right, so
         // it changes neither the file nor the record.
         EXPECT_EQ(r.size_mismatch, std::vector<std::string>{p});
         EXPECT_EQ(l.File(p + ".png"), "longer");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Prepared lib;
    c.prepare(lib);
    auto report = lib.Sweep();
    ASSERT_TRUE(report) << report.error().message();
    c.check(lib, *report);
    EXPECT_EQ(static_cast<bool>(lib.CheckAssetFiles()), c.consistent_after);

    // A second sweep finds nothing left to do but what it can only report.
    auto again = lib.Sweep();
    ASSERT_TRUE(again) << again.error().message();
    again->missing_current.clear();
    again->size_mismatch.clear();
    EXPECT_TRUE(again->Empty()) << again->Summary("sweep");
  }
}

// Each case breaks a single rule and expects the check to name it. No sweep runs in between, as it
// would repair some of these states.
TEST(Sweep, CheckAssetFilesNamesTheBrokenRule) {
  struct Case {
    std::string name;
    std::function<void(Prepared&)> prepare;
    std::string message;  // a part of the error
  };
  // In the second case the copy and its record agree on 1 byte, so only the number is wrong: 3 is
  // not below 3. In the third, "x" leaves 1 byte where the record says 3.
  const Case cases[] = {
      {"copy missing", [](Prepared& l) { fs::remove(l.store().FilesDir + "/" + kId + "-v2.png"); },
       "the copy " + kId + "-v2.png of version 2 is missing"},
      {"number not below", [](Prepared& l) { l.AddRecord(3, "x"); },
       "version record 3 is not below the asset's number 3"},
      {"size", [](Prepared& l) { l.Write(kId + ".png", "x"); },
       "current file has 1 bytes, the record says 3"},
      {"current missing", [](Prepared& l) { fs::remove(l.store().FilesDir + "/" + kId + ".png"); },
       "current file " + kId + ".png is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Prepared lib;
    // Passing before the damage shows that the later failure comes from prepare alone.
    ASSERT_TRUE(lib.CheckAssetFiles());
    c.prepare(lib);
    auto st = lib.CheckAssetFiles();
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message().find(c.message), std::string::npos) << st.error().message();
  }
}

}  // namespace
}  // namespace kivo::library
