// The S3 client against a real S3 server on loopback (tests/support/s3_server.h).
// One server serves the whole suite; each test works under a key prefix of
// its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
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

  static Result<std::string> GetAll(const Client& c, std::string_view key,
                                    std::optional<ByteRange> range = std::nullopt) {
    std::string got;
    Status st = c.Get(
        key,
        [&](std::string_view piece) -> Status {
          got += piece;
          return {};
        },
        range);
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

  static std::vector<PendingUpload> Uploads(const Client& c, std::string_view prefix) {
    std::vector<PendingUpload> uploads;
    Status st = c.ListUploads(prefix, [&](const PendingUpload& u) -> Status {
      uploads.push_back(u);
      return {};
    });
    EXPECT_TRUE(st) << st.error().message();
    return uploads;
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
  const size_t sizes[] = {part - 1, part, part + 1, 2 * part, 3 * part + part / 2};
  for (size_t n : sizes) {
    SCOPED_TRACE("size " + std::to_string(n));
    std::string key = "big-" + std::to_string(n);
    std::string data = Bytes(n, uint32_t(n));
    Result<int64_t> put = PutBytes(c, key, data);
    ASSERT_TRUE(put) << put.error().message();
    EXPECT_EQ(*put, int64_t(n));
    EXPECT_EQ(GetAll(c, key).value_or("<error>"), data);
    EXPECT_EQ(SizeOf(c, key), int64_t(n));
  }
  EXPECT_TRUE(Uploads(c, "").empty());
}

TEST_F(S3ClientTest, AFailingReaderLeavesNoObjectNoUploadAndKeepsItsKind) {
  Settings s = Config();
  s.part_size = 64 * 1024;
  Client c(s);
  ASSERT_TRUE(PutBytes(c, "kept", "old bytes"));
  // Within the first part (one PUT), and after two and a half parts.
  const size_t fail_points[] = {0, 1000, 5 * s.part_size / 2};
  for (size_t at : fail_points) {
    SCOPED_TRACE("fails at " + std::to_string(at));
    for (const char* key : {"fresh", "kept"}) {
      PieceReader r(Bytes(4 * s.part_size), at);
      Result<int64_t> put = c.Put(key, r);
      ASSERT_FALSE(put);
      EXPECT_TRUE(put.error().Is(ErrorKind::kTooLarge)) << put.error().message();
      EXPECT_EQ(put.error().message(), "s3 put " + std::string(key) + ": body too large");
    }
    EXPECT_TRUE(IsNotFound(c.Head("fresh")));
    EXPECT_EQ(GetAll(c, "kept").value_or("<error>"), "old bytes");
    std::vector<PendingUpload> open = Uploads(c, "");
    EXPECT_TRUE(open.empty()) << open.size() << " upload(s) left, first " << open.front().key;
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
  const Case cases[] = {
      {{1, 1}, data.substr(1, 1)},     {{0, 2}, data.substr(0, 2)},
      {{10, 90}, data.substr(10, 90)}, {{990, std::nullopt}, data.substr(990)},
      {{995, 100}, data.substr(995)},  // runs past the end: up to the end
      {{0, std::nullopt}, data},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("first " + std::to_string(k.range.first));
    EXPECT_EQ(GetAll(c, "r", k.range).value_or("<error>"), k.want);
  }

  Result<std::string> past = GetAll(c, "r", ByteRange{1000, 1});
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message(), "s3 get r: 416 InvalidRange");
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

// Above copy_threshold a copy goes as UploadPartCopy ranges; a fault armed
// on that operation shows which way each size went.
TEST_F(S3ClientTest, CopiesOverTheThresholdGoInPartsAndKeepTheirType) {
  Settings s = Config();
  s.copy_threshold = 100 * 1024;
  s.copy_part_size = 40 * 1024;
  Client c(s);
  auto source = [](size_t size) { return "src ü+?" + std::to_string(size); };
  struct Case {
    size_t size;
    bool in_parts;
  };
  const Case cases[] = {
      {0, false},
      {100 * 1024, false},     // at the threshold: one CopyObject
      {100 * 1024 + 1, true},  // 40 KiB, 40 KiB, 20 KiB + 1
      {120 * 1024, true},      // exactly three parts
      {200 * 1024 + 7, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("size " + std::to_string(k.size));
    const std::string from = source(k.size);
    const std::string to = "dst/" + std::to_string(k.size);
    const std::string data = Bytes(k.size, uint32_t(k.size));
    ASSERT_TRUE(PutBytes(c, from, data, "image/x-kivo"));

    ASSERT_EQ(server_->FailNext("UploadPartCopy", 1, "403 AccessDenied"), 0);
    Status refused = c.Copy(from, to);
    EXPECT_EQ(server_->FailNext("UploadPartCopy", 0), k.in_parts ? 0 : 1);
    if (k.in_parts) {
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().message(),
                "s3 copy " + from + " to " + to + ": part 1: 403 AccessDenied");
      EXPECT_TRUE(IsNotFound(c.Head(to)));
      EXPECT_TRUE(Uploads(c, "").empty()) << "the failed copy's upload was not aborted";
      ASSERT_TRUE(c.Copy(from, to));
    } else {
      ASSERT_TRUE(refused) << refused.error().message();
    }
    EXPECT_EQ(GetAll(c, to).value_or("<error>"), data);
    Result<ObjectInfo> info = c.Head(to);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->size, int64_t(k.size));
    EXPECT_EQ(info->content_type, "image/x-kivo");
  }
  EXPECT_TRUE(Uploads(c, "").empty());

  // A copy that fails at its end leaves the destination as it was.
  ASSERT_TRUE(PutBytes(c, "kept", "old bytes"));
  ASSERT_EQ(server_->FailNext("CompleteMultipartUpload", 1, "403 AccessDenied"), 0);
  Status failed = c.Copy(source(120 * 1024), "kept");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "s3 copy " + source(120 * 1024) + " to kept: complete: 403 AccessDenied");
  EXPECT_EQ(GetAll(c, "kept").value_or("<error>"), "old bytes");
  EXPECT_TRUE(Uploads(c, "").empty());

  Status missing = c.Copy("no-such", "dst");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotFound)) << missing.error().message();
}

// One call per S3 operation the client sends, each checking what it gives,
// over a client with small parts so that puts and copies go multipart.
struct Operation {
  const char* name;
  std::function<Status()> run;
};

std::vector<Operation> EveryOperation(const Client& c) {
  const std::string small = Bytes(1000, 7);
  const std::string big = Bytes(150 * 1024, 8);  // three parts of 64 KiB or less
  auto put = [&c](std::string key, std::string data) -> Status {
    PieceReader r(data);
    Result<int64_t> n = c.Put(key, r);
    if (!n) return Fail(n.error());
    if (*n != int64_t(data.size())) return Fail("put gave a wrong size");
    return {};
  };
  auto same = [&c](std::string key, std::string want) -> Status {
    std::string got;
    Status st = c.Get(key, [&](std::string_view piece) -> Status {
      got += piece;
      return {};
    });
    if (!st) return st;
    if (got != want) return Fail(key + ": bytes differ");
    return {};
  };
  auto copy = [&c, same](std::string from, std::string to, std::string want) -> Status {
    if (Status st = c.Copy(from, to); !st) return st;
    return same(to, want);
  };
  return {
      {"PutObject", [=] { return put("small", small); }},
      {"CreateMultipartUpload", [=] { return put("big", big); }},
      {"UploadPart", [=] { return put("big", big); }},
      {"CompleteMultipartUpload", [=] { return put("big", big); }},
      {"GetObject", [=] { return same("big", big); }},
      {"HeadObject",
       [&c]() -> Status {
         Result<ObjectInfo> info = c.Head("small");
         if (!info) return Fail(info.error());
         return info->size == 1000 ? Status{} : Fail("head gave a wrong size");
       }},
      {"CopyObject", [=] { return copy("small", "small-copy", small); }},
      {"UploadPartCopy", [=] { return copy("big", "big-copy", big); }},
      {"ListObjectsV2", [&c] { return c.List("", [](const ListEntry&) -> Status { return {}; }); }},
      {"ListMultipartUploads",
       [&c] { return c.ListUploads("", [](const PendingUpload&) -> Status { return {}; }); }},
      {"AbortMultipartUpload", [&c] { return c.AbortUpload("big", "0123abcd"); }},
      {"DeleteObject", [&c] { return c.Delete("gone"); }},
  };
}

Settings RetrySettings(Settings s) {
  s.part_size = 64 * 1024;
  s.copy_threshold = 64 * 1024;
  s.copy_part_size = 64 * 1024;
  return s;
}

TEST_F(S3ClientTest, FailuresThatMayPassAreSentAgainUntilTheyDo) {
  Client c(RetrySettings(Config()));
  const int retries = c.settings().retries;
  std::vector<Operation> ops = EveryOperation(c);
  for (const Operation& op : ops) ASSERT_TRUE(op.run()) << op.name << " fails with no fault";

  for (const Operation& op : ops) {
    std::vector<std::string> hows = {"503 SlowDown", "500 InternalError", "502 BadGateway",
                                     "504 GatewayTimeout", "drop"};
    // Creating an upload is sent again only when the store cannot have
    // made it: a 503 or a refused connection, not a lost reply.
    if (std::string_view(op.name) == "CreateMultipartUpload") hows = {"503 SlowDown"};
    // Where S3 may put the error in a 200's body.
    if (std::string_view(op.name).find("Copy") != std::string_view::npos ||
        std::string_view(op.name) == "CompleteMultipartUpload")
      hows.push_back("200 InternalError");
    for (const std::string& how : hows) {
      SCOPED_TRACE(std::string(op.name) + " " + how);
      ASSERT_EQ(server_->FailNext(op.name, retries, how), 0);
      Status st = op.run();
      EXPECT_TRUE(st) << st.error().message();
      EXPECT_EQ(server_->FailNext(op.name, 0), 0) << "fewer requests than faults";
    }
  }
  EXPECT_TRUE(Uploads(c, "").empty());
}

TEST_F(S3ClientTest, PermanentAndClientFailuresAreNotHidden) {
  Client c(RetrySettings(Config()));
  const int retries = c.settings().retries;
  std::vector<Operation> ops = EveryOperation(c);
  for (const Operation& op : ops) ASSERT_TRUE(op.run()) << op.name << " fails with no fault";

  for (const Operation& op : ops) {
    SCOPED_TRACE(op.name);
    // One fault more than there are retries: every attempt was made, and
    // the last one's status is the error. A HEAD's reply has no body to
    // name the code.
    ASSERT_EQ(server_->FailNext(op.name, retries + 1, "503 SlowDown"), 0);
    Status st = op.run();
    ASSERT_FALSE(st);
    const std::string& m = st.error().message();
    EXPECT_TRUE(m.starts_with("s3 ")) << m;
    EXPECT_TRUE(m.ends_with(std::string_view(op.name) == "HeadObject" ? ": 503" : ": 503 SlowDown"))
        << m;
    EXPECT_EQ(server_->FailNext(op.name, 0), 0) << "fewer attempts than 1 + retries";

    // A 4xx is the store's answer: sent once.
    ASSERT_EQ(server_->FailNext(op.name, 1, "403 AccessDenied"), 0);
    st = op.run();
    ASSERT_FALSE(st) << "a 403 was sent again";
    EXPECT_TRUE(st.error().message().ends_with(
        std::string_view(op.name) == "HeadObject" ? ": 403" : ": 403 AccessDenied"))
        << st.error().message();
    EXPECT_EQ(server_->FailNext(op.name, 0), 0);
  }

  // An upload whose creation may have reached the store is not made twice.
  ASSERT_EQ(server_->FailNext("CreateMultipartUpload", 1, "drop"), 0);
  EXPECT_FALSE(PutBytes(c, "big", Bytes(150 * 1024)));
  EXPECT_EQ(server_->FailNext("CreateMultipartUpload", 0), 0);

  // A get whose body was cut after bytes reached the sink cannot start
  // over: the sink would get them twice.
  ASSERT_EQ(server_->FailNext("GetObject", 1, "cut"), 0);
  Result<std::string> cut = GetAll(c, "small");
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().message().starts_with("s3 get small: ")) << cut.error().message();
  EXPECT_EQ(server_->FailNext("GetObject", 0), 0);
  EXPECT_EQ(GetAll(c, "small").value_or("<error>"), Bytes(1000, 7));
  EXPECT_TRUE(Uploads(c, "").empty());
}

TEST_F(S3ClientTest, ListUploadsPagesThroughEveryPendingUpload) {
  Settings s = Config();
  s.part_size = 1024;
  s.list_page_size = 2;
  Client c(s);
  // A put that fails after its first part, whose abort is refused too,
  // leaves its upload behind: a crashed writer, as a sweep meets it.
  const std::vector<std::string> keys = {"b", "a/2", "a/1", "a/3", "a/2"};
  const std::time_t before = std::time(nullptr);
  for (const std::string& key : keys) {
    ASSERT_EQ(server_->FailNext("AbortMultipartUpload", 1, "403 AccessDenied"), 0);
    PieceReader r(Bytes(4096), 1500);
    ASSERT_FALSE(c.Put(key, r));
  }
  ASSERT_EQ(server_->FailNext("AbortMultipartUpload", 0), 0);
  const std::time_t after = std::time(nullptr);

  // With two a page, the second page starts between the uploads of "a/2".
  std::vector<PendingUpload> all = Uploads(c, "");
  std::vector<std::string> listed;
  for (const PendingUpload& u : all) listed.push_back(u.key);
  EXPECT_EQ(listed, (std::vector<std::string>{"a/1", "a/2", "a/2", "a/3", "b"}));
  ASSERT_EQ(all.size(), 5u);
  EXPECT_NE(all[1].upload_id, all[2].upload_id);
  EXPECT_EQ(Uploads(c, "a/").size(), 4u);
  EXPECT_TRUE(Uploads(c, "c").empty());

  int seen = 0;
  Status stopped = c.ListUploads("", [&](const PendingUpload&) -> Status {
    return ++seen == 3 ? Fail("enough") : Status{};
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "enough");
  EXPECT_EQ(seen, 3);

  // A sweep aborts each upload as it is listed; the listing goes on.
  std::vector<std::string> swept;
  Status sweep = c.ListUploads("", [&](const PendingUpload& u) -> Status {
    swept.push_back(u.key);
    // A sweep ages uploads by when they began, to the second.
    EXPECT_TRUE(u.initiated && *u.initiated >= before && *u.initiated <= after) << u.key;
    return c.AbortUpload(u.key, u.upload_id);
  });
  ASSERT_TRUE(sweep) << sweep.error().message();
  EXPECT_EQ(swept, listed);
  EXPECT_TRUE(Uploads(c, "").empty());
}

TEST_F(S3ClientTest, ListPagesThroughEveryKeyUnderAPrefix) {
  Settings s = Config();
  s.list_page_size = 2;
  Client c(s);
  std::vector<std::string> want;
  const std::time_t before = std::time(nullptr);
  for (int i = 0; i < 7; ++i) {
    want.push_back("sweep/" + std::to_string(i));
    ASSERT_TRUE(PutBytes(c, want.back(), std::string(size_t(i), 'x')));
  }
  ASSERT_TRUE(PutBytes(c, "sweeping", "not under sweep/"));
  ASSERT_TRUE(PutBytes(c, "other/1", ""));
  const std::time_t after = std::time(nullptr);

  EXPECT_EQ(Keys(c, "sweep/"), want);
  EXPECT_EQ(Keys(c, "").size(), want.size() + 2);
  EXPECT_TRUE(Keys(c, "nothing-here/").empty());

  std::vector<int64_t> sizes;
  Status st = c.List("sweep/", [&](const ListEntry& e) -> Status {
    sizes.push_back(e.size);
    // A sweep ages objects by when they were written, to the second.
    EXPECT_TRUE(e.last_modified && *e.last_modified >= before && *e.last_modified <= after)
        << e.key;
    if (sizes.size() == 3) return Fail("enough");
    return {};
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "enough");
  EXPECT_EQ(sizes, (std::vector<int64_t>{0, 1, 2}));
}

TEST_F(S3ClientTest, KeysWithSpacesUnicodeAndReservedCharactersSurvive) {
  Client c(Config());
  const std::string keys[] = {
      "with space.txt", "plus+sign",         "ünïcödé/漢字 ファイル.png", "a/b/c",
      "tilde~pct%25",   "q?mark&amp=1#frag", "semi;colon,comma'quote\"",  "star*(paren)!",
  };
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(PutBytes(c, key, "bytes of " + key));
    EXPECT_EQ(GetAll(c, key).value_or("<error>"), "bytes of " + key);
    EXPECT_EQ(SizeOf(c, key), int64_t(("bytes of " + key).size()));
    ASSERT_TRUE(c.Copy(key, "copies/" + key));
    EXPECT_EQ(GetAll(c, "copies/" + key).value_or("<error>"), "bytes of " + key);
  }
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
  s.list_page_size = 1;
  s.copy_threshold = 4;  // "d" below goes over in two part copies
  s.copy_part_size = 4;
  Client vhost(s);
  Client path(Config());
  ASSERT_EQ(PutBytes(vhost, "a b+c", "via host").value_or(-1), 8);
  EXPECT_EQ(GetAll(path, "a b+c").value_or("<error>"), "via host");
  ASSERT_TRUE(PutBytes(path, "d", "via path"));
  EXPECT_EQ(GetAll(vhost, "d", ByteRange{4, std::nullopt}).value_or("<error>"), "path");
  ASSERT_TRUE(vhost.Copy("d", "e"));
  EXPECT_EQ(GetAll(path, "e").value_or("<error>"), "via path");
  EXPECT_EQ(Keys(vhost, ""), (std::vector<std::string>{"a b+c", "d", "e"}));
  EXPECT_TRUE(Uploads(vhost, "").empty());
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
  for (const std::string& m :
       {put.error().message(), get.error().message(), unknown.error().message()}) {
    EXPECT_EQ(m.find("wrong-secret"), std::string::npos);
    EXPECT_EQ(m.find("Signature="), std::string::npos);
    EXPECT_EQ(m.find("Authorization"), std::string::npos);
  }
}

// A store that accepts the connection and then never answers fails the call
// once the low-speed window has passed, instead of hanging it (and is not
// waited for again); one that is not there at all fails once its retries
// are spent.
TEST(S3ClientDeadStoreTest, FailsInsteadOfHanging) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
  s.low_speed_time_s = 1;
  s.retry_backoff_ms = 1;  // a refused connection is tried again
  Client silent(s);
  Result<ObjectInfo> head = silent.Head("k");
  ASSERT_FALSE(head);
  EXPECT_TRUE(head.error().message().starts_with("s3 head k: ")) << head.error().message();
  ::close(fd);

  s.endpoint = "http://127.0.0.1:" + std::to_string(kivo::testing::FreePort());
  Status gone = Client(s).Delete("k");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().message().starts_with("s3 delete k: ")) << gone.error().message();
}

}  // namespace
}  // namespace kivo::s3
