// The library's operations on a local library: what each gives for an
// asset or a version that is not there (a result, not an error, and
// nothing changed), and one asset's files through add, replace, restore
// and the deletes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "db/sqlite_catalogue.h"
#include "library/library.h"
#include "storage/local_store.h"
#include "temp_dir.h"
#include "util/io.h"

namespace kivo::library {
namespace {

namespace fs = std::filesystem;

// Runs a Library over a SQLite catalogue and a local file store in one temporary directory, and
// compares the files on disk with what each call returned. Bytes come in through Receive, and its
// result is handed on to Add or Replace. The first test aims calls at an asset or version that is
// not there and checks that the file names stay the same. The second takes one asset from Add to
// Delete, so each of its steps rests on the files that the step before left.
const std::string kId = "aaaaaaaa-0000-4000-8000-000000000001";
// Never given to Add, so the catalogue has no asset under it, though Receive still takes bytes for
// it.
const std::string kGone = "bbbbbbbb-0000-4000-8000-000000000002";

class LocalLibrary {
 public:
  LocalLibrary() {
    // Catalogue and store come first because Library is built from both.
    catalogue_ = std::move(*db::OpenSqliteCatalogue(dir_.path() + "/kivo.db"));
    store_ = *storage::New(dir_.path());
    library_ = std::make_unique<Library>(*catalogue_, store_);
  }

  Library& lib() { return *library_; }

  Received Receive(const std::string& id, const std::string& bytes) {
    BytesReader r(bytes);
    auto got = library_->Receive(id, r);
    EXPECT_TRUE(got) << got.error().message();
    return std::move(*got);
  }

  // The names in the files directory.
  std::set<std::string> Files() const {
    std::set<std::string> out;
    // The iterator gives names in no set order; the set makes the comparisons independent of it.
    for (const auto& e : fs::directory_iterator(store_.FilesDir)) {
      out.insert(e.path().filename().string());
    }
    return out;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(store_.FilesDir + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // A file that can't be opened leaves the stream failed and gives the marker, while an empty
    // file gives an empty string: copying no characters sets the fail bit on ss, not on in.
    return in ? ss.str() : "<missing>";
  }

 private:
  // Members are destroyed in reverse order: library_ goes before the store and catalogue it was
  // built from, and dir_ goes last.
  kivo::testing::TempDir dir_;
  std::unique_ptr<db::SqliteCatalogue> catalogue_;
  storage::LocalStore store_;
  std::unique_ptr<Library> library_;
};

TEST(Library, WhatIsNotThereIsAnOutcomeAndChangesNothing) {
  LocalLibrary l;
  ASSERT_TRUE(l.lib().Add(kId, l.Receive(kId, "one"), {"a.txt", "text/plain"}, ""));
  const auto before = l.Files();
  struct Case {
    const char* what;
    // A failed Result means that the call itself broke; a missing asset or version comes back as a
    // Found inside a good Result.
    std::function<Result<Found>(LocalLibrary&)> run;
    Found want;
  };
  // The calls return different result types that all have a found member, so a generic lambda
  // reduces them to one type and passes errors on.
  auto found = [](const auto& r) -> Result<Found> {
    if (!r) return Fail(r.error());
    return r->found;
  };
  // kId has only version 1, the current one, and that doesn't count as a version to restore or
  // delete. The same Restore(kId, 1) succeeds in the next test, once Replace has made 1 an older
  // version.
  const Case cases[] = {
      {"replace a missing asset",
       [&](LocalLibrary& l) {
         return found(l.lib().Replace(kGone, l.Receive(kGone, "two"), {"b.txt", ""}));
       },
       Found::kNoAsset},
      {"restore a missing asset", [&](LocalLibrary& l) { return found(l.lib().Restore(kGone, 1)); },
       Found::kNoAsset},
      {"restore a missing version", [&](LocalLibrary& l) { return found(l.lib().Restore(kId, 1)); },
       Found::kNoVersion},
      {"delete a missing asset", [&](LocalLibrary& l) { return found(l.lib().Delete(kGone)); },
       Found::kNoAsset},
      {"delete a missing version",
       [&](LocalLibrary& l) { return found(l.lib().DeleteVersion(kId, 1)); }, Found::kNoVersion},
      {"thumbnail of a missing asset",
       [&](LocalLibrary& l) { return found(l.lib().MakeThumbnail(kGone)); }, Found::kNoAsset},
      {"drawing of a missing asset",
       [&](LocalLibrary& l) { return found(l.lib().PutDrawnThumbnail(kGone, 1, "png")); },
       Found::kNoAsset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = c.run(l);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(l.Files(), before);  // the received file went with the refusal
    EXPECT_TRUE(l.lib().CheckAsset(kId));
  }
}

TEST(Library, AnAssetsFilesFollowItsRows) {
  LocalLibrary l;
  auto added = l.lib().Add(kId, l.Receive(kId, "one"), {"a.txt", ""}, "first");
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(added->Version, 1);
  // An empty MIME type gets the general binary type, even though the name ends in .txt.
  EXPECT_EQ(added->MimeType, "application/octet-stream");
  EXPECT_EQ(l.Files(), (std::set<std::string>{kId + ".txt"}));

  auto replaced = l.lib().Replace(kId, l.Receive(kId, "two!"), {"b.md", "text/markdown"});
  ASSERT_TRUE(replaced) << replaced.error().message();
  ASSERT_TRUE(replaced->value);
  EXPECT_EQ(replaced->value->Version, 2);
  EXPECT_EQ(replaced->value->Size, 4);
  // The current file has no version in its name and takes the new extension; the replaced one gets
  // its number and keeps its own extension.
  EXPECT_EQ(l.Files(), (std::set<std::string>{kId + ".md", kId + "-v1.txt"}));
  EXPECT_EQ(l.Read(kId + "-v1.txt"), "one");

  auto restored = l.lib().Restore(kId, 1);
  ASSERT_TRUE(restored) << restored.error().message();
  ASSERT_TRUE(restored->value);
  // Restoring doesn't turn the number back: version 1 is copied forward as version 3, its own file
  // stays, and the former current file becomes -v2.md.
  EXPECT_EQ(restored->value->Version, 3);
  EXPECT_EQ(restored->value->OriginalName, "a.txt");
  EXPECT_EQ(l.Files(), (std::set<std::string>{kId + ".txt", kId + "-v1.txt", kId + "-v2.md"}));
  EXPECT_EQ(l.Read(kId + ".txt"), "one");
  EXPECT_TRUE(l.lib().CheckAsset(kId));

  auto dropped = l.lib().DeleteVersion(kId, 2);
  ASSERT_TRUE(dropped) << dropped.error().message();
  EXPECT_EQ(dropped->found, Found::kYes);
  EXPECT_EQ(l.Files(), (std::set<std::string>{kId + ".txt", kId + "-v1.txt"}));

  // Takes both the current file and the remaining -v1 file.
  auto deleted = l.lib().Delete(kId);
  ASSERT_TRUE(deleted) << deleted.error().message();
  EXPECT_EQ(deleted->found, Found::kYes);
  EXPECT_TRUE(l.Files().empty());
}

}  // namespace
}  // namespace kivo::library
