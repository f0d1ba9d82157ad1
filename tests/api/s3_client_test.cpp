// The S3 client against a real S3 server on loopback (tests/support/s3_server.h).
// One server serves the whole suite; each test works under a key prefix of
// its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "s3_server.h"
#include "storage/s3_client.h"

namespace kivo::s3 {
namespace {

using kivo::testing::S3Server;

// Deterministic bytes that cover every byte value and do not repeat with
// a short period, so a part sent twice or out of order shows.
std::string Bytes(size_t n, uint32_t seed = 1) {
  std::string out(n, '\0');
  // Unsigned arithmetic wraps around modulo 2^32, which is well defined. Multiplying the seed
  // spreads neighbouring seeds apart, so their streams differ from the first bytes on.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat quickly: the lowest
    // byte has a period of at most 256 steps, which would hide swapped parts.
    out[i] = char(x >> 24);
  }
  return out;
}

// Gives data in pieces of odd sizes; fails with kind at fail_at bytes.
class PieceReader : public Reader {
 public:
  // Without fail_at the reader never fails. With it, kind is the error kind that the caller should
  // get back from Put.
  explicit PieceReader(std::string data, std::optional<size_t> fail_at = std::nullopt,
                       ErrorKind kind = ErrorKind::kTooLarge)
      : data_(std::move(data)), fail_at_(fail_at), kind_(kind) {}

  // Returns 0 at the end of the data, which ends the stream. With fail_at 1000 and a large buffer,
  // the first call gives 1000 bytes and the second fails; with fail_at 0 the first call fails
  // already. A fail_at beyond the data is never reached, so the stream then ends normally.
  Result<size_t> Read(char* buf, size_t n) override {
    if (fail_at_ && pos_ >= *fail_at_) return Fail("body too large", kind_);
    size_t end = std::min(data_.size(), fail_at_.value_or(data_.size()));
    // At most 7919 bytes go out per call, so a part of 65536 bytes takes at least nine calls
    // (eight give 63352) and the client has to gather short reads.
    size_t k = std::min({n, end - pos_, size_t{7919}});
    std::copy_n(data_.data() + pos_, k, buf);
    pos_ += k;
    return k;
  }

 private:
  std::string data_;
  std::optional<size_t> fail_at_;
  ErrorKind kind_;
  size_t pos_ = 0;
};

template <typename T>
bool IsNotFound(const Result<T>& r) {
  return !r && r.error().Is(ErrorKind::kNotFound);
}

// The size Head gives, or -1 when it fails.
int64_t SizeOf(const Client& c, std::string_view key) {
  // An empty object has size 0, so the failure value has to be negative.
  Result<ObjectInfo> info = c.Head(key);
  return info ? info->size : -1;
}

// All tests share one S3 server through the static server_, which lives from before the first test
// until after the last. What keeps them apart is prefix_: the settings from Config carry it, and
// tests that list "" or count open uploads rely on seeing only their own keys.
class S3ClientTest : public ::testing::Test {
 protected:
  // Whether the server came up is not checked here but in SetUp, so each test fails on its own
  // assertion.
  static void SetUpTestSuite() { server_ = new S3Server(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(server_->ok());
    // The closing slash keeps a test whose name begins with another test's name out of that one's
    // listings.
    prefix_ = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "/";
  }

  Settings Config() const { return server_->Settings(prefix_); }

  // Gathers the pieces in memory in the order they arrive. If the transfer fails, the bytes
  // received so far are dropped and only the error is returned.
  static Result<std::string> GetAll(const Client& c, std::string_view key,
                                    std::optional<ByteRange> range = std::nullopt) {
    std::string got;
    Status st = c.Get(key, [&](std::string_view piece) -> Status {
      got += piece;
      return {};
    }, range);
    if (!st) return Fail(st.error());
    return got;
  }

  // The reader lives only for this call, so Put has to be done with it when it returns. The result
  // is the number of bytes stored.
  static Result<int64_t> PutBytes(const Client& c, std::string_view key, std::string data,
                                  std::string_view type = {}) {
    PieceReader r(std::move(data));
    return c.Put(key, r, type);
  }

  static std::vector<std::string> Keys(const Client& c, std::string_view prefix) {
    std::vector<std::string> keys;
    Status st = c.List(prefix, [&](const ListEntry& e) -> Status {
      keys.push_back(e.key);
      return {};
    });
    // ASSERT cannot be used in a function that returns a value, so a failed listing is recorded
    // and the keys seen so far are still returned.
    EXPECT_TRUE(st) << st.error().message();
    return keys;
  }

  static S3Server* server_;
  std::string prefix_;
};

S3Server* S3ClientTest::server_ = nullptr;

TEST_F(S3ClientTest, SmallBinaryObjectRoundTripsWithItsHead) {
  Client c(Config());
  std::string data = Bytes(256 * 3);
  // A zero byte at the front would make the object look empty to code that treats the data as a C
  // string.
  data[0] = '\0';
  // -1 stands for a failed Put, since 0 is a valid size.
  ASSERT_EQ(PutBytes(c, "bin", data, "application/x-kivo").value_or(-1), int64_t(data.size()));
  EXPECT_EQ(GetAll(c, "bin").value_or("<error>"), data);

  Result<ObjectInfo> info = c.Head("bin");
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->size, int64_t(data.size()));
  EXPECT_EQ(info->content_type, "application/x-kivo");
  EXPECT_FALSE(info->etag.empty());
  EXPECT_FALSE(info->last_modified.empty());

  // An empty object is an object too.
  ASSERT_EQ(PutBytes(c, "empty", "").value_or(-1), 0);
  EXPECT_EQ(GetAll(c, "empty").value_or("<error>"), "");
  EXPECT_EQ(SizeOf(c, "empty"), 0);
}

TEST_F(S3ClientTest, LongStreamsGoUpInPartsAndComeBackIntact) {
  Settings s = Config();
  s.part_size = 64 * 1024;  // the server accepts parts under S3's 5 MiB
  Client c(s);
  const size_t part = s.part_size;
  // The sizes lie around the points where the number of parts changes: 65535, 65536, 65537, 131072
  // and 229376 bytes, the last being three and a half parts.
  const size_t sizes[] = {part - 1, part, part + 1, 2 * part, 3 * part + part / 2};
  for (size_t n : sizes) {
    SCOPED_TRACE("size " + std::to_string(n));
    std::string key = "big-" + std::to_string(n);
    // The size is also the seed, so each object has different bytes and a mix-up between them
    // would show.
    std::string data = Bytes(n, uint32_t(n));
    Result<int64_t> put = PutBytes(c, key, data);
    ASSERT_TRUE(put) << put.error().message();
    EXPECT_EQ(*put, int64_t(n));
    EXPECT_EQ(GetAll(c, key).value_or("<error>"), data);
    EXPECT_EQ(SizeOf(c, key), int64_t(n));
  }
  // A multipart upload that was not completed would still be listed as pending.
  Result<std::vector<PendingUpload>> open = c.ListUploads("");
  ASSERT_TRUE(open) << open.error().message();
  EXPECT_TRUE(open->empty());
}

TEST_F(S3ClientTest, AFailingReaderLeavesNoObjectNoUploadAndKeepsItsKind) {
  Settings s = Config();
  s.part_size = 64 * 1024;
  Client c(s);
  // This object exists beforehand, so the loop can show that a failed overwrite leaves the old
  // contents alone.
  ASSERT_TRUE(PutBytes(c, "kept", "old bytes"));
  // Within the first part (one PUT), and after two and a half parts.
  const size_t fail_points[] = {0, 1000, 5 * s.part_size / 2};
  for (size_t at : fail_points) {
    SCOPED_TRACE("fails at " + std::to_string(at));
    for (const char* key : {"fresh", "kept"}) {
      // A reader cannot be rewound, so each Put gets a new one. It holds four parts of data, more
      // than the largest fail point of 163840 bytes, so the failure comes before the end of the
      // stream.
      PieceReader r(Bytes(4 * s.part_size), at);
      Result<int64_t> put = c.Put(key, r);
      ASSERT_FALSE(put);
      EXPECT_TRUE(put.error().Is(ErrorKind::kTooLarge)) << put.error().message();
      // The client puts the operation and the key in front of the reader's own text. The key
      // appears as the caller gave it, without the test's prefix.
      EXPECT_EQ(put.error().message(), "s3 put " + std::string(key) + ": body too large");
    }
    EXPECT_TRUE(IsNotFound(c.Head("fresh")));
    EXPECT_EQ(GetAll(c, "kept").value_or("<error>"), "old bytes");
    // Uploads under the whole test prefix are listed, so one left behind for either key would be
    // found.
    Result<std::vector<PendingUpload>> open = c.ListUploads("");
    ASSERT_TRUE(open) << open.error().message();
    EXPECT_TRUE(open->empty()) << open->size() << " upload(s) left, first " << open->front().key;
  }
}

TEST_F(S3ClientTest, RangedGetsGiveTheirBytes) {
  Client c(Config());
  const std::string data = Bytes(1000);
  ASSERT_TRUE(PutBytes(c, "r", data));
  struct Case {
    ByteRange range;
    std::string want;
  };
  // A range is a first offset and a length, not a last offset: {10, 90} means bytes 10 to 99.
  // Without a length it runs to the end of the object.
  const Case cases[] = {
      {{1, 1}, data.substr(1, 1)},
      {{0, 2}, data.substr(0, 2)},
      {{10, 90}, data.substr(10, 90)},
      {{990, std::nullopt}, data.substr(990)},
      {{995, 100}, data.substr(995)},  // runs past the end: up to the end
      {{0, std::nullopt}, data},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("first " + std::to_string(k.range.first));
    EXPECT_EQ(GetAll(c, "r", k.range).value_or("<error>"), k.want);
  }

  // The last byte is at offset 999, so a range from 1000 has nothing to give and is an error,
  // unlike one that begins inside and runs past the end.
  Result<std::string> past = GetAll(c, "r", ByteRange{1000, 1});
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message(), "s3 get r: 416 InvalidRange");
  // A negative start and a length of zero are errors too, rather than a whole or an empty object.
  EXPECT_FALSE(GetAll(c, "r", ByteRange{-1, 1}));
  EXPECT_FALSE(GetAll(c, "r", ByteRange{0, 0}));
}

TEST_F(S3ClientTest, MissingObjectsAreNotFoundAndASinkErrorStopsTheGet) {
  Client c(Config());
  Result<std::string> get = GetAll(c, "nope");
  ASSERT_FALSE(get);
  EXPECT_TRUE(get.error().Is(ErrorKind::kNotFound));
  EXPECT_EQ(get.error().message(), "s3 get nope: 404 NoSuchKey");
  Result<ObjectInfo> head = c.Head("nope");
  ASSERT_FALSE(head);
  EXPECT_TRUE(head.error().Is(ErrorKind::kNotFound));
  // A reply to HEAD has no body to carry an S3 error code, so only the status is compared here.
  EXPECT_TRUE(head.error().message().starts_with("s3 head nope: 404")) << head.error().message();

  ASSERT_TRUE(PutBytes(c, "x", Bytes(300 * 1024)));
  int calls = 0;
  Status st = c.Get("x", [&](std::string_view) -> Status {
    ++calls;
    return Fail("client went away", ErrorKind::kTooLarge);
  });
  ASSERT_FALSE(st);
  // The first failure of the sink must end the transfer; a second call would push data at a
  // receiver that has already given up.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(st.error().message(), "s3 get x: client went away");
  EXPECT_TRUE(st.error().Is(ErrorKind::kTooLarge));
}

TEST_F(S3ClientTest, CopyAndDelete) {
  Client c(Config());
  const std::string data = Bytes(5000);
  ASSERT_TRUE(PutBytes(c, "src", data));
  Status copied = c.Copy("src", "dir/copy");
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_EQ(GetAll(c, "dir/copy").value_or("<error>"), data);

  // The kind must be kNotFound here as well, and the message names both keys so that a log line
  // shows which copy failed.
  Status missing = c.Copy("no-such", "dst");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotFound)) << missing.error().message();
  EXPECT_TRUE(missing.error().message().starts_with("s3 copy no-such to dst: 404"));

  ASSERT_TRUE(c.Delete("src"));
  EXPECT_TRUE(IsNotFound(c.Head("src")));
  EXPECT_TRUE(c.Delete("src")) << "deleting a missing key is no error";
  EXPECT_TRUE(c.Delete("never-was"));
  EXPECT_EQ(GetAll(c, "dir/copy").value_or("<error>"), data);

  Settings elsewhere = Config();
  // Deleting a missing key succeeds, but a missing bucket also answers 404 and must stay an error,
  // so the client may not treat every 404 on a delete as success.
  elsewhere.bucket = "no-such-bucket";
  Status no_bucket = Client(elsewhere).Delete("src");
  ASSERT_FALSE(no_bucket);
  EXPECT_EQ(no_bucket.error().message(), "s3 delete src: 404 NoSuchBucket");
}

TEST_F(S3ClientTest, ListPagesThroughEveryKeyUnderAPrefix) {
  Settings s = Config();
  // With two keys to a page, the seven keys below take four pages, so the listing has to continue
  // several times.
  s.list_page_size = 2;
  Client c(s);
  std::vector<std::string> want;
  for (int i = 0; i < 7; ++i) {
    want.push_back("sweep/" + std::to_string(i));
    // Object i holds i bytes, which lets the sizes further down show both the order and the right
    // entry.
    ASSERT_TRUE(PutBytes(c, want.back(), std::string(size_t(i), 'x')));
  }
  // This key shares the letters but not the slash, so it must not appear under "sweep/".
  ASSERT_TRUE(PutBytes(c, "sweeping", "not under sweep/"));
  ASSERT_TRUE(PutBytes(c, "other/1", ""));

  // The keys must come in ascending order, without gaps or repeats across pages, and with the
  // client's own prefix taken off.
  EXPECT_EQ(Keys(c, "sweep/"), want);
  EXPECT_EQ(Keys(c, "").size(), want.size() + 2);
  EXPECT_TRUE(Keys(c, "nothing-here/").empty());

  std::vector<int64_t> sizes;
  Status st = c.List("sweep/", [&](const ListEntry& e) -> Status {
    sizes.push_back(e.size);
    // The third entry is the first one on the second page, so the stop is tested after a page
    // change. The callback's error comes back as it is, without the text that Get puts in front.
    if (sizes.size() == 3) return Fail("enough");
    return {};
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "enough");
  EXPECT_EQ(sizes, (std::vector<int64_t>{0, 1, 2}));
}

TEST_F(S3ClientTest, KeysWithSpacesUnicodeAndReservedCharactersSurvive) {
  Client c(Config());
  // Each key breaks if it is encoded wrongly: a plus could turn into a space, %25 could be decoded
  // to a percent sign, and ? or # could end the path early.
  const std::string keys[] = {
      "with space.txt", "plus+sign", "ünïcödé/漢字 ファイル.png", "a/b/c", "tilde~pct%25",
      "q?mark&amp=1#frag", "semi;colon,comma'quote\"", "star*(paren)!",
  };
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(PutBytes(c, key, "bytes of " + key));
    EXPECT_EQ(GetAll(c, key).value_or("<error>"), "bytes of " + key);
    EXPECT_EQ(SizeOf(c, key), int64_t(("bytes of " + key).size()));
    // In S3 the source of a copy travels in a header instead of the URL, so its encoding needs a
    // check of its own.
    ASSERT_TRUE(c.Copy(key, "copies/" + key));
    EXPECT_EQ(GetAll(c, "copies/" + key).value_or("<error>"), "bytes of " + key);
  }
  // Listed keys come back inside XML, another place where quotes and ampersands have to survive.
  std::vector<std::string> listed = Keys(c, "");
  for (const std::string& key : keys)
    EXPECT_NE(std::find(listed.begin(), listed.end(), key), listed.end()) << key;
  for (const std::string& key : keys) {
    ASSERT_TRUE(c.Delete(key));
    EXPECT_TRUE(IsNotFound(c.Head(key))) << key;
  }
}

TEST_F(S3ClientTest, VirtualHostAddressingReachesTheSameBucket) {
  Settings s = server_->VirtualHostSettings(prefix_);
  // One key to a page makes the listing below send follow-up requests in this addressing style
  // too.
  s.list_page_size = 1;
  Client vhost(s);
  // Both clients use the same prefix, and each reads what the other wrote, which shows that the
  // two styles name the same objects.
  Client path(Config());
  ASSERT_EQ(PutBytes(vhost, "a b+c", "via host").value_or(-1), 8);
  EXPECT_EQ(GetAll(path, "a b+c").value_or("<error>"), "via host");
  ASSERT_TRUE(PutBytes(path, "d", "via path"));
  // Offset 4 skips "via ", leaving "path".
  EXPECT_EQ(GetAll(vhost, "d", ByteRange{4, std::nullopt}).value_or("<error>"), "path");
  ASSERT_TRUE(vhost.Copy("d", "e"));
  EXPECT_EQ(Keys(vhost, ""), (std::vector<std::string>{"a b+c", "d", "e"}));
  ASSERT_TRUE(vhost.Delete("d"));
  EXPECT_TRUE(IsNotFound(path.Head("d")));
}

TEST_F(S3ClientTest, OneClientServesCallsFromManyThreads) {
  Settings s = Config();
  s.part_size = 64 * 1024;
  // One const client is shared by all the threads without a lock in the test.
  const Client c(s);
  std::vector<std::string> errors(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < errors.size(); ++t) {
    // t is captured by value because the loop changes it. Each thread writes only its own slot of
    // errors, so no lock is needed, and the slots are read only after the joins.
    threads.emplace_back([&, t] {
      std::string key = "t" + std::to_string(t);
      // A little over 150 KiB is more than two parts of 64 KiB, so each thread runs a multipart
      // upload. Length and seed differ by thread, so a reply that reached the wrong thread would
      // show.
      std::string data = Bytes(150 * 1024 + t, uint32_t(t));
      Result<int64_t> put = PutBytes(c, key, data);
      Result<std::string> got = GetAll(c, key);
      if (!put) errors[t] = put.error().message();
      else if (!got) errors[t] = got.error().message();
      else if (*got != data) errors[t] = key + ": bytes differ";
    });
  }
  for (auto& th : threads) th.join();
  for (const std::string& e : errors) EXPECT_EQ(e, "");
}

TEST_F(S3ClientTest, AWrongSecretIsRefusedWithoutShowingIt) {
  Settings s = Config();
  s.secret = "wrong-secret-do-not-print";
  Client c(s);
  Result<int64_t> put = PutBytes(c, "k", "x");
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().message(), "s3 put k: 403 SignatureDoesNotMatch");
  Status get = c.Get("k", [](std::string_view) -> Status { return {}; });
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().message(), "s3 get k: 403 SignatureDoesNotMatch");

  s.access_key_id = "NOSUCHKEY";
  Result<int64_t> unknown = PutBytes(Client(s), "k", "x");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "s3 put k: 403 InvalidAccessKeyId");
  // The messages may reach a log, so neither the secret nor pieces of the signed request header
  // may appear in them.
  for (const std::string& m : {put.error().message(), get.error().message(), unknown.error().message()}) {
    EXPECT_EQ(m.find("wrong-secret"), std::string::npos);
    EXPECT_EQ(m.find("Signature="), std::string::npos);
    EXPECT_EQ(m.find("Authorization"), std::string::npos);
  }
}

// A store that accepts the connection and then never answers fails the call
// once the low-speed window has passed, instead of hanging it; one that is
// not there at all fails at once.
TEST(S3ClientDeadStoreTest, FailsInsteadOfHanging) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is 0, so the kernel picks a free one; getsockname reads it back below.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);  // the kernel completes handshakes; no one reads
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);

  Settings s;
  s.endpoint = "http://127.0.0.1:" + std::to_string(port);
  s.bucket = "b";
  s.access_key_id = "id";
  s.secret = "sk";
  // One second keeps the test short; the call on the silent store cannot end until this window has
  // passed.
  s.low_speed_time_s = 1;
  Client silent(s);
  Result<ObjectInfo> head = silent.Head("k");
  ASSERT_FALSE(head);
  EXPECT_TRUE(head.error().message().starts_with("s3 head k: ")) << head.error().message();
  ::close(fd);

  // Nothing is expected to listen on this port, so the connection itself fails and the low-speed
  // window plays no part.
  s.endpoint = "http://127.0.0.1:" + std::to_string(kivo::testing::FreePort());
  Status gone = Client(s).Delete("k");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().message().starts_with("s3 delete k: ")) << gone.error().message();
}

}  // namespace
}  // namespace kivo::s3
