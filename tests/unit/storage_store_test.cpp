/*
 * Exercises the local file store against a real temporary directory: the rules that form stored
 * names, and the operations that save, rename, copy, open and remove files and thumbnails. An
 * upload goes through SaveTemp, which writes under a temporary name, and then Rename, which puts
 * it in place; many tests look at the directory afterwards to see that a failure left nothing
 * extra. Files and thumbnails live in separate directories under the same root. Failures are
 * provoked with real obstacles, such as a directory where a file belongs, and the expected
 * messages name the step that failed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "storage/local_store.h"
#include "storage/names.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using kivo::storage::LocalStore;

namespace {

// A file that cannot be opened reads as an empty string, so a comparison with non-empty text also
// proves that the file exists.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes directly to the path without the store, so a test can set up any starting state. Earlier
// content is truncated; the parent directory must exist, since a failure to open goes unreported.
void WriteAll(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// Hands out its text in pieces of at most step bytes, then optionally fails.
class PieceReader : public kivo::Reader {
 public:
  // step must be above 0: with 0, Read would return 0 bytes, which reads as the end of the input,
  // while data is still left.
  PieceReader(std::string data, size_t step, std::optional<kivo::Error> fail = std::nullopt)
      : data_(std::move(data)), step_(step), fail_(std::move(fail)) {}
  kivo::Result<size_t> Read(char* buf, size_t n) override {
    // The failure comes after the whole text has been handed out, so the code under test has
    // already written bytes it must clean up. Without a failure, reading at the end returns 0.
    // "partial" with step 3 comes as 3, 3 and 1 bytes, then the error.
    if (pos_ == data_.size() && fail_) return kivo::Fail(*fail_);
    size_t count = std::min({n, step_, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, count);
    pos_ += count;
    return count;
  }

 private:
  std::string data_;
  size_t step_;
  size_t pos_ = 0;
  std::optional<kivo::Error> fail_;
};

// Gives each test a new store under its own temporary directory, so tests cannot see one another's
// files.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = kivo::storage::New(root_ + "/data");
    // A fatal failure in SetUp keeps the test body from running, so no test works with a store
    // that was not made.
    ASSERT_TRUE(s.has_value()) << s.error().message();
    store_ = *s;
  }
  kivo::testing::TempDir dir_;
  // Must stay below dir_: members are initialised in the order they are declared, and this one
  // reads dir_.
  const std::string root_ = dir_.path();
  LocalStore store_;
};

}  // namespace

// The extension runs from the last dot of the last path element and keeps its case. A backslash
// ends an element as a slash does, so "folder.png\file" has none. A leading dot counts, which
// makes ".profile" all extension, and "photo." yields just the dot.
TEST(StoreNames, ExtensionRule) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plan.DXF", ".DXF"},
      {"a.tar.gz", ".gz"},
      {"notes", ""},
      {"dir.d/readme", ""},
      {".profile", ".profile"},
      {"photo.", "."},
      {"folder.png\\file", ""},
      {"", ""},
      {"x/y.png", ".png"},
  };
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(kivo::storage::Extension(name), want) << name;
  }
}

// The whole extension is looked up without regard to case, so ".svgz" does not pass for ".svg".
// Unlisted and missing extensions are "other".
TEST(StoreNames, CategoryTable) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Model.GLTF", "3d"},
      {"song.Mp3", "audio"},
      {"README", "other"},
      {"archive.tar.gz", "other"},
      {"folder.png\\file", "other"},
      {".svg", "2d"},
      {"photo.JPEG", "image"},
      {"a.webp", "image"},
      {"a.bmp", "image"},
      {"plan.dxf", "dxf"},
      {"part.stl", "3d"},
      {"m.glb", "3d"},
      {"s.flac", "audio"},
      {"s.m4a", "audio"},
      {"s.ogg", "audio"},
      {"s.wav", "audio"},
      {"clip.webm", "video"},
      {"c.MKV", "video"},
      {"c.mov", "video"},
      {"c.avi", "video"},
      {"c.mp4", "video"},
      {"cut.NC", "cnc"},
      {"p.ngc", "cnc"},
      {"p.gcode", "cnc"},
      {"p.cnc", "cnc"},
      {"doc.pdf", "other"},
      {"photo.", "other"},
      {"x.svgz", "other"},
  };
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(kivo::storage::Category(name), want) << name;
  }
}

TEST(StoreNames, PathsJoinAndClean) {
  // Cleaning works on the text alone: doubled slashes, "." and "a/.." vanish, while a leading ".."
  // stays because nothing before it can cancel it. An empty directory gives the relative "files",
  // not "/files".
  const std::tuple<std::string_view, std::string_view, std::string_view> joins[] = {
      {"./data", "files", "data/files"},
      {"data/", "files", "data/files"},
      {"/var//kivo/", "thumbs", "/var/kivo/thumbs"},
      {"a/../b", "x", "b/x"},
      {"../up", "files", "../up/files"},
      {"", "files", "files"},
      {"/", "files", "/files"},
      {".", "files", "files"},
  };
  for (const auto& [dir, name, want] : joins) {
    EXPECT_EQ(kivo::storage::JoinPath(dir, name), want) << dir << " + " << name;
  }
  EXPECT_EQ(kivo::CleanFilePath(""), ".");
  EXPECT_EQ(kivo::CleanFilePath("/.."), "/");
  EXPECT_EQ(kivo::CleanFilePath("a/.."), ".");

  // A relative path lands in the working directory of the test run, outside any TempDir. The
  // process id keeps parallel runs apart, and the remove_all at the end clears it.
  auto s = kivo::storage::New("./rel-data-" + std::to_string(getpid()));
  ASSERT_TRUE(s.has_value());
  // The same directory without "./", as New stores its paths cleaned.
  const std::string dir = "rel-data-" + std::to_string(getpid());
  EXPECT_EQ(s->FilesDir, dir + "/files");
  EXPECT_EQ(s->ThumbsDir, dir + "/thumbs");
  using kivo::storage::CurrentName, kivo::storage::VersionName, kivo::storage::PendingName;
  // A stored name is the id plus the extension of the uploaded name; the rest of that name is
  // dropped. "X.tar.gz" therefore contributes ".gz", and versions and pending files add their own
  // marks around the id.
  EXPECT_EQ(s->PathOfFile(CurrentName("X", "Photo.JPG")), dir + "/files/X.JPG");
  EXPECT_EQ(s->PathOfFile(CurrentName("X", "README")), dir + "/files/X");
  EXPECT_EQ(s->PathOfFile(VersionName("X", 3, "cut.nc")), dir + "/files/X-v3.nc");
  EXPECT_EQ(s->PathOfFile(VersionName("X", 12, "X.tar.gz")), dir + "/files/X-v12.gz");
  EXPECT_EQ(s->PathOfThumb(kivo::storage::ThumbName("X")), dir + "/thumbs/X.jpg");
  EXPECT_EQ(s->PathOfFile(PendingName("X", 4, "X.tar.gz")), dir + "/files/.pending-X-v4.gz");
  EXPECT_EQ(s->LostFoundDir, dir + "/lost+found");
  EXPECT_FALSE(fs::exists(s->LostFoundDir));  // made only when needed
  fs::remove_all(dir);
}

// The longest name the store forms must stay under NAME_MAX for every
// extension it accepts.
TEST(StoreNames, ExtensionCapKeepsEveryStoredNameUnderNameMax) {
  const std::string id(36, 'i');
  // The cap of 128 bytes includes the dot, so 127 letters fit and 128 do not. Length elsewhere
  // does not matter: a name of 300 letters without a dot passes, as does a long dotted directory.
  const std::pair<std::string, bool> cases[] = {
      {"a." + std::string(127, 'x'), true},
      {"a." + std::string(128, 'x'), false},
      {std::string(300, 'n'), true},
      {"." + std::string(300, 'x'), false},
      {"a/." + std::string(200, 'x') + "/b", true},
  };
  for (const auto& [name, storable] : cases) {
    auto st = kivo::storage::CheckStorableName(name);
    EXPECT_EQ(static_cast<bool>(st), storable) << name.size();
    if (!st) {
      EXPECT_EQ(st.error().message(), "file name extension too long (at most 128 bytes)");
    } else {
      // The largest version number has 19 digits, so the longest case is 9 for ".pending-", 36 for
      // the id, 2 for "-v", 19 and 128: 194 bytes, under the 255 allowed.
      std::string pending = kivo::storage::PendingName(id, INT64_MAX, name);
      EXPECT_LE(pending.size(), 255u) << pending;
    }
  }
}

TEST_F(StoreTest, NewCreatesBothDirectoriesAndToleratesExisting) {
  EXPECT_TRUE(fs::is_directory(store_.FilesDir));
  EXPECT_TRUE(fs::is_directory(store_.ThumbsDir));
  // Compares the owner's bits alone, because the umask of the test run may clear those of group
  // and others.
  EXPECT_EQ((fs::status(store_.FilesDir).permissions() & fs::perms::owner_all),
            fs::perms::owner_all);
  EXPECT_TRUE(kivo::storage::New(root_ + "/data").has_value());
}

TEST_F(StoreTest, NewFailsWhenFilesIsAPlainFile) {
  fs::create_directories(root_ + "/other");
  WriteAll(root_ + "/other/files", "x");
  auto s = kivo::storage::New(root_ + "/other");
  ASSERT_FALSE(s.has_value());
  // The message gives the step, the system call with its path, and the cause. The parent directory
  // exists, so the failure can come only from the plain file named "files".
  EXPECT_EQ(s.error().message(), "create dir " + root_ + "/other/files: mkdir " + root_ +
                                     "/other/files: not a directory");
}

TEST_F(StoreTest, SaveTempThenRenameReplacesTheFile) {
  // Larger than the copy buffer, delivered in odd pieces.
  std::string big(600 * 1024 + 7, 'a');
  // The letters repeat every 26 bytes and 70001 is not a multiple of 26, so a piece written twice
  // or out of order would break the pattern.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  const std::string target = store_.FilesDir + "/id1.PNG";
  PieceReader first(big, 70001);
  auto r1 = store_.SaveTemp("id1", first);
  ASSERT_TRUE(r1.has_value()) << r1.error().message();
  EXPECT_EQ(r1->size, static_cast<int64_t>(big.size()));
  // Rename takes names inside FilesDir, not paths. Until it runs, the upload exists under its
  // temporary name alone, and a previous id1.PNG stays as it was.
  ASSERT_TRUE(store_.Rename(r1->name, "id1.PNG"));
  EXPECT_EQ(ReadAll(target), big);

  PieceReader second("short", 2);
  auto r2 = store_.SaveTemp("id1", second);
  ASSERT_TRUE(r2.has_value());
  EXPECT_NE(r2->name, r1->name);  // a fresh temporary name every time
  EXPECT_EQ(r2->size, 5);
  ASSERT_TRUE(store_.Rename(r2->name, "id1.PNG"));
  EXPECT_EQ(ReadAll(target), "short");
}

TEST_F(StoreTest, SaveTempReportsReaderAndCreateFailures) {
  PieceReader failing("partial", 3,
                      kivo::Error("request body too large", kivo::ErrorKind::kTooLarge));
  // All seven bytes are delivered before the error, so the temporary file was already begun when
  // SaveTemp gave up; the empty directory below shows it was removed. The error gains a prefix but
  // keeps its kind, which callers can still test.
  auto r = store_.SaveTemp("id2", failing);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "write file: request body too large");
  EXPECT_TRUE(r.error().Is(kivo::ErrorKind::kTooLarge));
  EXPECT_TRUE(fs::is_empty(store_.FilesDir));

  // A copy of the store with its own FilesDir, so store_ itself stays usable.
  LocalStore broken = store_;
  broken.FilesDir = root_ + "/missing";
  PieceReader ok("x", 1);
  auto c = broken.SaveTemp("id3", ok);
  ASSERT_FALSE(c.has_value());
  const std::string& message = c.error().message();
  // The temporary name has a part that changes from call to call, so the start and the end of the
  // message are checked separately.
  EXPECT_TRUE(message.starts_with("create file: open " + root_ + "/missing/.tmp-id3-")) << message;
  EXPECT_TRUE(message.ends_with(": no such file or directory")) << message;
  EXPECT_TRUE(c.error().Is(kivo::ErrorKind::kNotFound));
}

TEST_F(StoreTest, SaveTempLeavesNothingBehindOnFailure) {
  PieceReader ok("hello", 2);
  auto t = store_.SaveTemp("id4", ok);
  ASSERT_TRUE(t.has_value());
  EXPECT_TRUE(t->name.starts_with(".tmp-id4-")) << t->name;
  EXPECT_TRUE(fs::exists(store_.FilesDir + "/" + t->name));
  EXPECT_EQ(t->size, 5);
  ASSERT_TRUE(store_.Rename(t->name, "id4.txt").has_value());
  EXPECT_EQ(ReadAll(store_.FilesDir + "/id4.txt"), "hello");

  PieceReader failing("part", 1, kivo::Error("connection reset"));
  auto f = store_.SaveTemp("id5", failing);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().message(), "write file: connection reset");
  size_t count = 0;
  for (const auto& e : fs::directory_iterator(store_.FilesDir)) {
    (void)e;
    ++count;
  }
  EXPECT_EQ(count, 1u);  // only id4.txt

  // Unlike the store's Rename, this function takes full paths.
  auto missing = kivo::storage::RenameFile(root_ + "/nope", root_ + "/nope2");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message().starts_with("rename file: "));
}

TEST_F(StoreTest, DeleteRemovesFileAndThumbnailAndToleratesMissing) {
  EXPECT_TRUE(store_.Delete("gone", "x.png").has_value());

  WriteAll(store_.SavePath("id6", "a.png"), "f");
  WriteAll(store_.ThumbPath("id6"), "t");
  WriteAll(store_.VersionPath("id6", 1, "a.png"), "v");
  // The name differs from the stored one on purpose: only its extension matters, so "b.png" still
  // leads to id6.png. The version copy survives, as removing those is the work of
  // RemoveVersionCopies.
  ASSERT_TRUE(store_.Delete("id6", "b.png").has_value());
  EXPECT_FALSE(fs::exists(store_.SavePath("id6", "a.png")));
  EXPECT_FALSE(fs::exists(store_.ThumbPath("id6")));
  EXPECT_TRUE(fs::exists(store_.VersionPath("id6", 1, "a.png")));

  // Only the thumbnail left: still fine.
  WriteAll(store_.ThumbPath("id7"), "t");
  EXPECT_TRUE(store_.Delete("id7", "a.png").has_value());
  EXPECT_FALSE(fs::exists(store_.ThumbPath("id7")));
}

TEST_F(StoreTest, DeleteStopsAtAFileItCannotRemove) {
  // A directory where the current file should be cannot be unlinked.
  fs::create_directories(store_.SavePath("id8", "a.png"));
  WriteAll(store_.ThumbPath("id8"), "t");
  // The directory is empty, so a removal that also accepted empty directories would succeed here.
  auto st = store_.Delete("id8", "a.png");
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().message().starts_with("delete file: remove file: remove " +
                                               store_.FilesDir + "/id8.png: "))
      << st.error().message();
  // The file is removed before the thumbnail, and a failure there ends Delete, so the thumbnail is
  // still in place and the call can be repeated.
  EXPECT_TRUE(fs::exists(store_.ThumbPath("id8")));

  // With no current file to remove, Delete goes on to the thumbnail and fails there, under a
  // different prefix.
  fs::create_directories(store_.ThumbPath("id9"));
  auto th = store_.Delete("id9", "a.png");
  ASSERT_FALSE(th.has_value());
  EXPECT_TRUE(th.error().message().starts_with("delete thumbnail: ")) << th.error().message();
}

TEST_F(StoreTest, RemoveToleratesMissingAndNamesFailures) {
  EXPECT_TRUE(store_.Remove("gone.png").has_value());
  EXPECT_TRUE(store_.RemoveThumb("gone-v1.jpg").has_value());

  // The same name is put in both directories to show that Remove and RemoveThumb each act on their
  // own one.
  WriteAll(store_.FilesDir + "/id6.png", "f");
  WriteAll(store_.ThumbsDir + "/id6.png", "a thumbnail space of its own");
  ASSERT_TRUE(store_.Remove("id6.png").has_value());
  EXPECT_FALSE(fs::exists(store_.FilesDir + "/id6.png"));
  EXPECT_TRUE(fs::exists(store_.ThumbsDir + "/id6.png"));
  ASSERT_TRUE(store_.RemoveThumb("id6.png").has_value());
  EXPECT_FALSE(fs::exists(store_.ThumbsDir + "/id6.png"));

  // A directory where the file should be cannot be unlinked.
  fs::create_directories(store_.FilesDir + "/id8.png");
  auto st = store_.Remove("id8.png");
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(
      st.error().message().starts_with("remove file: remove " + store_.FilesDir + "/id8.png: "))
      << st.error().message();
  fs::create_directories(store_.ThumbsDir + "/id9.jpg");
  auto th = store_.RemoveThumb("id9.jpg");
  ASSERT_FALSE(th.has_value());
  EXPECT_TRUE(th.error().message().starts_with("delete thumbnail: ")) << th.error().message();
}

// Copy leaves its target either as it was or whole, and nothing else.
TEST_F(StoreTest, CopyReplacesWholeOrNotAtAll) {
  std::string data(300 * 1024, 'z');
  // One odd byte within uniform data shows whether the content kept its position, which equal
  // bytes could not.
  data[12345] = 'q';
  WriteAll(store_.FilesDir + "/a.bin", data);
  WriteAll(store_.FilesDir + "/a-v1.bin", std::string(1 << 20, 'o'));  // longer: replaced whole
  ASSERT_TRUE(store_.Copy("a.bin", "a-v1.bin").has_value());
  EXPECT_EQ(ReadAll(store_.FilesDir + "/a-v1.bin"), data);

  auto missing = store_.Copy("none.bin", "a-v1.bin");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(kivo::ErrorKind::kNotFound)) << missing.error().message();
  // The source was missing, so the target still holds the result of the earlier copy.
  EXPECT_EQ(ReadAll(store_.FilesDir + "/a-v1.bin"), data);

  // A file cannot be renamed over a directory, so this copy fails late; the listing below shows
  // that no temporary file stayed behind.
  fs::create_directories(store_.FilesDir + "/dir-v2.bin");
  EXPECT_FALSE(store_.Copy("a.bin", "dir-v2.bin").has_value());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(store_.FilesDir)) {
    names.push_back(e.path().filename().string());
  }
  // Directory iteration has no fixed order. After sorting, "a-v1.bin" comes before "a.bin" because
  // "-" sorts below ".".
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a-v1.bin", "a.bin", "dir-v2.bin"}));
}

TEST_F(StoreTest, OpenAndFetchReadTheStoredFile) {
  WriteAll(store_.FilesDir + "/id.txt", "hello");
  auto opened = store_.Open("id.txt");
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  ASSERT_EQ(opened->content->size(), 5u);
  char buf[8] = {};
  // Asks for 8 bytes from offset 1 of a 5-byte file and gets the 4 that exist: a short read at the
  // end is not an error, and the returned count tells how much of buf is filled.
  auto got = opened->content->ReadAt(1, buf, sizeof buf);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(std::string(buf, *got), "ello");
  EXPECT_TRUE(opened->modtime.has_value());

  auto fetched = store_.Fetch("id.txt");
  ASSERT_TRUE(fetched.has_value());
  // The path is that of the stored file itself, not of a copy, so whoever deletes or changes it
  // alters the store.
  EXPECT_EQ(fetched->path(), store_.FilesDir + "/id.txt");

  // A directory can be opened for reading on POSIX systems, so Open has to look at the type to
  // report it as not found.
  fs::create_directories(store_.FilesDir + "/dir");
  for (const char* name : {"none.txt", "dir"}) {
    auto missing = store_.Open(name);
    ASSERT_FALSE(missing.has_value()) << name;
    EXPECT_TRUE(missing.error().Is(kivo::ErrorKind::kNotFound)) << missing.error().message();
  }
}

TEST_F(StoreTest, PutThumbReplacesWholeAndLeavesNoTemporaryName) {
  EXPECT_FALSE(store_.HasThumb("id-v1.jpg"));
  ASSERT_TRUE(store_.PutThumb("id-v1.jpg", "first").has_value());
  ASSERT_TRUE(store_.PutThumb("id-v1.jpg", "second").has_value());
  EXPECT_TRUE(store_.HasThumb("id-v1.jpg"));
  auto opened = store_.OpenThumb("id-v1.jpg");
  ASSERT_TRUE(opened.has_value());
  // 6 bytes is the length of "second"; the first thumbnail had 5.
  EXPECT_EQ(opened->content->size(), 6u);
  EXPECT_FALSE(store_.Open("id-v1.jpg").has_value());  // not among the files
  size_t count = 0;
  for (const auto& e : fs::directory_iterator(store_.ThumbsDir)) {
    (void)e;
    ++count;
  }
  EXPECT_EQ(count, 1u);

  // A directory does not count as a thumbnail, and it cannot be replaced by one either.
  fs::create_directories(store_.ThumbsDir + "/d-v1.jpg");
  EXPECT_FALSE(store_.HasThumb("d-v1.jpg"));
  auto onto_dir = store_.PutThumb("d-v1.jpg", "x");
  ASSERT_FALSE(onto_dir.has_value());
  EXPECT_TRUE(onto_dir.error().message().starts_with("write thumbnail: "));
}

TEST_F(StoreTest, SyncAndRenameChecksNameTheirFailures) {
  EXPECT_TRUE(kivo::storage::SyncDir(store_.FilesDir));
  auto missing = kivo::storage::SyncDir(root_ + "/nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("sync dir: ")) << missing.error().message();

  fs::create_directories(store_.FilesDir + "/dir");
  WriteAll(store_.FilesDir + "/file", "x");
  // Both an existing file and an absent name are fine as targets, since a rename replaces the one
  // and creates the other; a directory is refused before the rename is tried.
  EXPECT_TRUE(kivo::storage::CheckRenameTarget(store_.FilesDir + "/file"));
  EXPECT_TRUE(kivo::storage::CheckRenameTarget(store_.FilesDir + "/absent"));
  auto dir = kivo::storage::CheckRenameTarget(store_.FilesDir + "/dir");
  ASSERT_FALSE(dir);
  EXPECT_TRUE(dir.error().message().starts_with("rename file: ")) << dir.error().message();
  EXPECT_TRUE(store_.CheckRemovable());
}

TEST_F(StoreTest, CopyFileCopiesAndNamesEachFailure) {
  std::string data(300 * 1024, 'z');
  data[12345] = 'q';
  WriteAll(store_.FilesDir + "/src.bin", data);
  WriteAll(store_.FilesDir + "/dst.bin", std::string(1 << 20, 'o'));  // longer: must be truncated
  ASSERT_TRUE(kivo::storage::CopyFile(store_.FilesDir + "/src.bin", store_.FilesDir + "/dst.bin")
                  .has_value());
  EXPECT_EQ(ReadAll(store_.FilesDir + "/dst.bin"), data);

  auto no_src = kivo::storage::CopyFile(store_.FilesDir + "/none", store_.FilesDir + "/d");
  ASSERT_FALSE(no_src.has_value());
  EXPECT_EQ(no_src.error().message(),
            "open source file: open " + store_.FilesDir + "/none: no such file or directory");
  EXPECT_TRUE(no_src.error().Is(kivo::ErrorKind::kNotFound));
  // The source is opened first, so a missing one does not leave an empty destination behind.
  EXPECT_FALSE(fs::exists(store_.FilesDir + "/d"));

  auto no_dst = kivo::storage::CopyFile(store_.FilesDir + "/src.bin", root_ + "/nodir/d");
  ASSERT_FALSE(no_dst.has_value());
  EXPECT_TRUE(no_dst.error().message().starts_with("create dest file: open "))
      << no_dst.error().message();

  // Opening a directory for reading succeeds, so the error appears at the first read and carries
  // the "copy file" prefix, not "open source file".
  auto dir_src = kivo::storage::CopyFile(store_.FilesDir, store_.FilesDir + "/d2");
  ASSERT_FALSE(dir_src.has_value());
  EXPECT_EQ(dir_src.error().message(), "copy file: read " + store_.FilesDir + ": is a directory");
}

TEST_F(StoreTest, RemoveFileToleratesOnlyMissing) {
  EXPECT_TRUE(kivo::storage::RemoveFile(store_.FilesDir + "/never").has_value());
  WriteAll(store_.FilesDir + "/f", "x");
  EXPECT_TRUE(kivo::storage::RemoveFile(store_.FilesDir + "/f").has_value());
  EXPECT_FALSE(fs::exists(store_.FilesDir + "/f"));

  // The directory has content, and RemoveFile does not descend into it.
  fs::create_directories(store_.FilesDir + "/d/e");
  auto st = kivo::storage::RemoveFile(store_.FilesDir + "/d");
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().message().starts_with("remove file: remove " + store_.FilesDir + "/d: "));

  // A NUL byte would silently name another file; it is refused.
  std::string nul = store_.FilesDir + "/f";
  // Appended as a character because a string literal would end at the NUL. System calls stop there
  // too and would see the path of "f", which is already gone; without the refusal, that would
  // count as a tolerated missing file and return success.
  nul += '\0';
  nul += "x";
  EXPECT_FALSE(kivo::storage::RemoveFile(nul).has_value());
}

TEST_F(StoreTest, RemoveVersionCopiesRemovesOnlyThatAssetsCopies) {
  // A version copy is the exact id, "-v", at least one digit, then an optional extension.
  // "id-vx.png" and "id-v.png" lack the digits, and "idx-v1.png" belongs to another id that merely
  // begins the same way.
  const std::string keep[] = {"id.png", "id-vx.png", "other-v1.png", "id-v.png", "idx-v1.png"};
  const std::string drop[] = {"id-v1.png", "id-v12.nc", "id-v3", "id-v7.PNG"};
  for (const auto& n : keep) WriteAll(store_.FilesDir + "/" + n, "k");
  for (const auto& n : drop) WriteAll(store_.FilesDir + "/" + n, "d");
  ASSERT_TRUE(store_.RemoveVersionCopies("id").has_value());
  for (const auto& n : keep) EXPECT_TRUE(fs::exists(store_.FilesDir + "/" + n)) << n;
  for (const auto& n : drop) EXPECT_FALSE(fs::exists(store_.FilesDir + "/" + n)) << n;
  // An id without version copies is a success, so the call can be repeated.
  EXPECT_TRUE(store_.RemoveVersionCopies("nothing-here").has_value());
}
