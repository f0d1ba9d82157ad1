// The file store on an S3 server on loopback: what the object store must
// add to the client to behave as the API expects of every store (names to
// keys, renames, reads a window at a time, local copies for tools).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "s3_server.h"
#include "storage/names.h"
#include "storage/s3_store.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using kivo::storage::S3Store;
using kivo::testing::S3Server;

namespace {

// Opens in binary mode so that the bytes compare exactly, with no newline translation. A file that
// can't be opened reads as an empty string.
std::string ReadLocal(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each test gets its own server, scratch directory and store. Members are destroyed in reverse
// order of declaration, so the store goes before the directory and the server it works on; keep
// store_ last.
class S3StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    auto opened = kivo::storage::OpenS3Store(server_.Settings("lib/"), dir_.path() + "/scratch");
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    store_ = std::move(*opened);
  }

  // The names under files/ in the bucket, sorted.
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    // A separate client lists the bucket, so the tests check what is stored there and not what the
    // store says of itself. It needs the same "lib/" prefix as SetUp, or it would look at other
    // keys.
    kivo::s3::Client client(server_.Settings("lib/"));
    EXPECT_TRUE(client.List("files/", [&](const kivo::s3::ListEntry& e) {
      // Drops the six characters of "files/": "files/a.txt" becomes "a.txt".
      names.push_back(e.key.substr(6));
      return kivo::Status{};
    }));
    return names;
  }

  // Writes as a two-step save, a temporary object and then a rename onto the name, so putting a
  // name twice replaces the first object.
  std::string Put(const std::string& name, std::string bytes) {
    kivo::BytesReader r(bytes);
    auto saved = store_->SaveTemp("a", r);
    EXPECT_TRUE(saved.has_value());
    EXPECT_TRUE(store_->Rename(saved->name, name));
    return name;
  }

  S3Server server_;
  kivo::testing::TempDir dir_;
  std::unique_ptr<S3Store> store_;
};

}  // namespace

TEST_F(S3StoreTest, SaveRenameCopyAndRemoveLeaveOnlyTheNamedObjects) {
  kivo::BytesReader r("hello");
  auto saved = store_->SaveTemp("a", r);
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_TRUE(kivo::storage::IsTempName(saved->name));
  EXPECT_EQ(saved->size, 5);
  ASSERT_TRUE(store_->Rename(saved->name, "a.txt"));
  ASSERT_TRUE(store_->Copy("a.txt", "a-v1.txt"));
  Put("a-v2.txt", "two");
  // Starts with "a" but belongs to asset "ab": removing the version copies of "a" must match "a-v"
  // and not the bare id.
  Put("ab-v1.txt", "another asset's");
  EXPECT_EQ(Files(), (std::vector<std::string>{"a-v1.txt", "a-v2.txt", "a.txt", "ab-v1.txt"}));

  ASSERT_TRUE(store_->RemoveVersionCopies("a"));
  EXPECT_EQ(Files(), (std::vector<std::string>{"a.txt", "ab-v1.txt"}));
  ASSERT_TRUE(store_->Remove("a.txt"));
  ASSERT_TRUE(store_->Remove("a.txt"));  // already gone: no error

  auto missing = store_->Copy("none.txt", "x.txt");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(kivo::ErrorKind::kNotFound));
  EXPECT_TRUE(missing.error().message().starts_with("open source file: "))
      << missing.error().message();
  auto open = store_->Open("none.txt");
  ASSERT_FALSE(open.has_value());
  EXPECT_TRUE(open.error().Is(kivo::ErrorKind::kNotFound));
}

// Reads at any offset give the object's bytes, across the windows the
// store reads the object in.
TEST_F(S3StoreTest, ReadsAcrossWindowsGiveTheObjectsBytes) {
  // Two full windows and a short third one of 1000 bytes.
  std::string data(2 * S3Store::kReadWindow + 1000, '\0');
  // The pattern runs through 251 different values before it repeats, so a read that lands a few
  // bytes off gives different bytes.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7919 % 251);
  Put("big.bin", data);
  auto file = store_->Open("big.bin");
  ASSERT_TRUE(file.has_value()) << file.error().message();
  ASSERT_EQ(file->content->size(), data.size());
  EXPECT_TRUE(file->modtime.has_value());
  const size_t w = S3Store::kReadWindow;
  // In turn: the start; across the first boundary (3 bytes before it, 7 after); back to the first
  // window; past the end, where 10 of the 50 bytes exist; one byte at a boundary; and exactly at
  // the end, which gives nothing.
  const std::pair<size_t, size_t> reads[] = {{0, 10},           {w - 3, 10}, {5, 100},
                                             {2 * w + 990, 50}, {w, 1},      {data.size(), 10}};
  for (const auto& [offset, n] : reads) {
    std::string buf(n, '\0');
    std::string got;
    while (got.size() < n) {  // a read may stop at a window's end
      auto r = file->content->ReadAt(offset + got.size(), buf.data(), n - got.size());
      ASSERT_TRUE(r.has_value()) << r.error().message();
      // Zero bytes means the end of the object; without this the reads that reach past it would
      // loop forever.
      if (*r == 0) break;
      got.append(buf.data(), *r);
    }
    EXPECT_EQ(got, data.substr(std::min(offset, data.size()), n)) << offset;
  }
}

// A file replaced while it is read fails the read rather than mixing the
// bytes of two objects.
TEST_F(S3StoreTest, ReadOfAFileReplacedMeanwhileFails) {
  // The 10 extra bytes put offset kReadWindow in a second window, which the first read has not
  // fetched.
  Put("f.bin", std::string(S3Store::kReadWindow + 10, 'a'));
  auto file = store_->Open("f.bin");
  ASSERT_TRUE(file.has_value());
  char c;
  ASSERT_TRUE(file->content->ReadAt(0, &c, 1).has_value());
  Put("f.bin", std::string(S3Store::kReadWindow + 10, 'b'));
  auto later = file->content->ReadAt(S3Store::kReadWindow, &c, 1);
  ASSERT_FALSE(later.has_value());
  // 412 is HTTP's Precondition Failed: the later request is tied to the object that was opened.
  EXPECT_NE(later.error().message().find("412"), std::string::npos) << later.error().message();
}

TEST_F(S3StoreTest, FetchKeepsTheExtensionAndItsCopyGoesWithIt) {
  Put("p.JPG", "jpeg bytes");
  std::string path;
  {
    // The inner block ends the life of the local copy, whose file must then be gone; path outlives
    // it for that check.
    auto local = store_->Fetch("p.JPG");
    ASSERT_TRUE(local.has_value()) << local.error().message();
    path = local->path();
    EXPECT_EQ(fs::path(path).extension(), ".JPG");
    EXPECT_EQ(ReadLocal(path), "jpeg bytes");
  }
  EXPECT_FALSE(fs::exists(path));
  auto missing = store_->Fetch("none.JPG");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(kivo::ErrorKind::kNotFound));
  // Covers both calls: neither the released copy nor the failed fetch may leave a file behind.
  EXPECT_TRUE(fs::is_empty(store_->ScratchDir()));
}

TEST_F(S3StoreTest, ThumbnailsLiveApartFromFiles) {
  EXPECT_FALSE(store_->HasThumb("a-v1.jpg"));
  ASSERT_TRUE(store_->PutThumb("a-v1.jpg", "thumb"));
  EXPECT_TRUE(store_->HasThumb("a-v1.jpg"));
  // The same name is stored as a thumbnail at this point, yet it must not open as a file.
  EXPECT_FALSE(store_->Open("a-v1.jpg").has_value());
  auto thumb = store_->OpenThumb("a-v1.jpg");
  ASSERT_TRUE(thumb.has_value());
  EXPECT_EQ(thumb->content->size(), 5u);
  ASSERT_TRUE(store_->RemoveThumb("a-v1.jpg"));
  EXPECT_FALSE(store_->HasThumb("a-v1.jpg"));
}

TEST(S3StoreOpen, AWrongSecretFailsAtOpenWithoutTheSecret) {
  S3Server server;
  ASSERT_TRUE(server.ok());
  kivo::testing::TempDir dir;
  auto settings = server.Settings();
  settings.secret = "not-the-secret-at-all";
  auto opened = kivo::storage::OpenS3Store(settings, dir.path() + "/scratch");
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(opened.error().message().starts_with("open object store: "))
      << opened.error().message();
  // Error messages may end up in logs, so the secret must not appear in them.
  EXPECT_EQ(opened.error().message().find(settings.secret), std::string::npos);
}
