// The PostgreSQL layer (db/pg/pg.h) against a real server
// (tests/support/pg_server.h). One server serves the whole suite; each test
// works in tables named after it.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/pg/pg.h"
#include "free_port.h"
#include "pg_server.h"

namespace kivo::db::pg {
namespace {

using kivo::testing::PgServer;

// The single integer a statement gives, or -1 when it fails.
template <ParamLike... Args>
int64_t Count(Connection& conn, std::string_view sql, const Args&... args) {
  Result<Rows> r = conn.Exec(sql, args...);
  if (!r) return -1;
  Result<int64_t> n = r->Int64(0, 0);
  return n ? *n : -1;
}

class PgTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new PgServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(server_->ok());
    Result<Connection> c = Connection::Open(server_->Url());
    ASSERT_TRUE(c) << c.error().message();
    conn_.emplace(std::move(*c));
  }

  Connection& conn() { return *conn_; }

  static PgServer* server_;
  std::optional<Connection> conn_;
};

PgServer* PgTest::server_ = nullptr;

TEST_F(PgTest, ParametersRoundTripVerbatim) {
  ASSERT_TRUE(
      conn().ExecScript("CREATE TABLE verbatim (id bigint PRIMARY KEY, name text NOT NULL, "
                        "flag boolean NOT NULL, note text)"));
  // Texts that would break or change a statement they were spliced into.
  const std::string hostile =
      "it's \"quoted\" \\ $1 ; DROP TABLE verbatim; -- \xc3\xbc\xe2\x9c\x93";
  struct Row {
    int64_t id;
    std::string name;
    bool flag;
    std::optional<std::string> note;
  };
  const std::vector<Row> rows = {
      {INT64_MIN, hostile, true, std::nullopt},
      {0, "", false, ""},  // empty, not NULL
      {INT64_MAX, "plain", true, hostile},
  };
  for (const Row& r : rows) {
    Result<Rows> ins = conn().Exec("INSERT INTO verbatim VALUES ($1, $2, $3, $4)", r.id, r.name,
                                   r.flag, r.note);
    ASSERT_TRUE(ins) << ins.error().message();
    EXPECT_EQ(ins->affected(), 1);
  }

  Result<Rows> got = conn().Exec("SELECT id, name, flag, note FROM verbatim ORDER BY id");
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 3);
  for (int i = 0; i < got->size(); ++i) {
    Row r;
    ASSERT_TRUE(got->Scan(i, r.id, r.name, r.flag, r.note));
    EXPECT_EQ(r.id, rows[i].id);
    EXPECT_EQ(r.name, rows[i].name);
    EXPECT_EQ(r.flag, rows[i].flag);
    EXPECT_EQ(r.note, rows[i].note);
  }
  EXPECT_TRUE(got->IsNull(0, 3));
  EXPECT_FALSE(got->IsNull(1, 3));

  // A NUL cannot be stored in text: refused before anything is sent, and
  // the connection goes on.
  Result<Rows> nul = conn().Exec("INSERT INTO verbatim VALUES (7, $1, true, NULL)",
                                 std::string("a\0b", 3));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message(),
            "pg exec: parameter $1 holds a NUL byte, which PostgreSQL's text cannot");
  EXPECT_EQ(Count(conn(), "SELECT count(*) FROM verbatim"), 3);
}

TEST_F(PgTest, TypedGettersRefuseWhatDoesNotFit) {
  Result<Rows> r = conn().Exec("SELECT 42::int AS n, 'x'::text AS t, true AS b, NULL::bigint AS z");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Int64(0, 0).value_or(-1), 42);
  EXPECT_EQ(r->Text(0, 0).value_or(""), "42");  // any column reads as text
  EXPECT_EQ(r->Bool(0, 2).value_or(false), true);

  struct Case {
    Status st;
    std::string want;
  };
  std::string s;
  int64_t i = 0;
  bool b = false;
  std::optional<int64_t> oi;
  std::optional<bool> ob;
  const std::vector<Case> cases = {
      {r->Scan(0, s, s, s, s), "pg scan: column 3 \"z\" is NULL"},
      {r->Scan(0, i, i), "pg scan: column 1 \"t\" is not an integer (type oid 25)"},
      {r->Scan(0, ob), "pg scan: column 0 \"n\" is not a boolean (type oid 23)"},
      {r->Scan(1, i), "pg scan: no cell at row 1, column 0 (the result has 1 rows of 4 columns)"},
      {r->Scan(0, i, s, b, oi, oi),
       "pg scan: no cell at row 0, column 4 (the result has 1 rows of 4 columns)"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.st) << c.want;
    EXPECT_EQ(c.st.error().message(), c.want);
  }
  oi = 5;
  ASSERT_TRUE(r->Scan(0, i, s, b, oi));
  EXPECT_EQ(oi, std::nullopt);

  Result<Rows> none = conn().Exec("SELECT 1 WHERE false");
  ASSERT_TRUE(none);
  Status one = none->ScanOne(i);
  ASSERT_FALSE(one);
  EXPECT_TRUE(one.error().Is(ErrorKind::kNoRows));
}

TEST_F(PgTest, TransactionRollsBackUnlessCommitted) {
  ASSERT_TRUE(conn().ExecScript("CREATE TABLE guarded (id bigint PRIMARY KEY)"));
  auto rows = [&] { return Count(conn(), "SELECT count(*) FROM guarded"); };
  {
    Result<Transaction> tx = Transaction::Begin(conn());
    ASSERT_TRUE(tx) << tx.error().message();
    ASSERT_TRUE(conn().Exec("INSERT INTO guarded VALUES (1)"));
    // A second guard on the same connection would roll back the first's work.
    Result<Transaction> inner = Transaction::Begin(conn());
    ASSERT_FALSE(inner);
    EXPECT_EQ(inner.error().message(), "pg begin: a transaction is open on the connection already");
  }  // not committed
  EXPECT_FALSE(conn().in_transaction());
  EXPECT_EQ(rows(), 0);

  {
    Result<Transaction> tx = Transaction::Begin(conn(), Isolation::kSerializable);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn().Exec("INSERT INTO guarded VALUES (1)"));
    ASSERT_TRUE(tx->Commit());
  }
  EXPECT_EQ(rows(), 1);

  // A failed statement dooms the transaction; PostgreSQL answers its COMMIT
  // with a rollback, which must not pass for success.
  {
    Result<Transaction> tx = Transaction::Begin(conn());
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn().Exec("INSERT INTO guarded VALUES (2)"));
    ASSERT_FALSE(conn().Exec("INSERT INTO guarded VALUES (1)"));
    Status st = tx->Commit();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(),
              "pg commit: a statement of the transaction failed, so it was rolled back");
  }
  EXPECT_FALSE(conn().in_transaction());
  EXPECT_EQ(rows(), 1);
}

TEST_F(PgTest, ServerErrorsCarryTheirKind) {
  ASSERT_TRUE(
      conn().ExecScript("CREATE TABLE kinds (id bigint PRIMARY KEY, v bigint NOT NULL);"
                        "INSERT INTO kinds VALUES (1, 0)"));
  Result<Rows> dup = conn().Exec("INSERT INTO kinds VALUES ($1, 0)", 1);
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().Is(ErrorKind::kUniqueViolation));
  EXPECT_EQ(
      dup.error().message(),
      "pg exec: duplicate key value violates unique constraint \"kinds_pkey\" (sqlstate 23505)");
  // The kind survives the contexts that callers add.
  EXPECT_TRUE(dup.error().Wrap("create project").Is(ErrorKind::kUniqueViolation));

  Result<Rows> syntax = conn().Exec("SELEC 1");
  ASSERT_FALSE(syntax);
  EXPECT_TRUE(syntax.error().Is(ErrorKind::kOther));
  EXPECT_EQ(syntax.error().message(),
            "pg exec: syntax error at or near \"SELEC\" (sqlstate 42601)");

  // A repeatable-read transaction that updates a row another committed
  // since its snapshot loses the race.
  Result<Connection> other = Connection::Open(server_->Url());
  ASSERT_TRUE(other) << other.error().message();
  const char* bump = "UPDATE kinds SET v = v + 1 WHERE id = 1";
  {
    Result<Transaction> tx = Transaction::Begin(conn(), Isolation::kRepeatableRead);
    ASSERT_TRUE(tx);
    EXPECT_EQ(Count(conn(), "SELECT v FROM kinds WHERE id = 1"), 0);
    ASSERT_TRUE(other->Exec(bump));
    Result<Rows> lost = conn().Exec(bump);
    ASSERT_FALSE(lost);
    EXPECT_TRUE(lost.error().Is(ErrorKind::kSerialization)) << lost.error().message();
  }

  // RunTransaction runs such a loser again, from the start, on a fresh
  // snapshot: the other's update is kept and the body's applies once.
  int runs = 0;
  Status st = RunTransaction(conn(), Isolation::kRepeatableRead, [&](Connection& c) -> Status {
    ++runs;
    if (Count(c, "SELECT v FROM kinds WHERE id = 1") < 0) return Fail("read failed");
    if (runs == 1 && !other->Exec(bump)) return Fail("other's update failed");
    Result<Rows> r = c.Exec("UPDATE kinds SET v = v + 10 WHERE id = 1");
    if (!r) return Fail(std::move(r.error()));
    return {};
  });
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(Count(conn(), "SELECT v FROM kinds WHERE id = 1"), 1 + 1 + 10);

  // Any other failure is given at once, with nothing kept.
  runs = 0;
  st = RunTransaction(conn(), Isolation::kSerializable, [&](Connection& c) -> Status {
    ++runs;
    if (!c.Exec(bump)) return Fail("bump failed");
    return Fail("body failed");
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "body failed");
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(Count(conn(), "SELECT v FROM kinds WHERE id = 1"), 12);
}

TEST_F(PgTest, PoolLendsEachConnectionToOneThreadAtATime) {
  ASSERT_TRUE(conn().ExecScript("CREATE TABLE pooled (thread int, n int, backend int)"));
  constexpr int kConns = 3, kThreads = 8, kRounds = 25;
  Result<std::unique_ptr<Pool>> pool = Pool::Open(server_->Url(), kConns);
  ASSERT_TRUE(pool) << pool.error().message();

  std::mutex mu;
  std::set<Connection*> lent;       // guarded by mu
  std::vector<std::string> faults;  // guarded by mu
  auto fault = [&](std::string what) {
    std::lock_guard<std::mutex> lock(mu);
    faults.push_back(std::move(what));
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kRounds; ++n) {
        Result<Pool::Lease> lease = (*pool)->Acquire();
        if (!lease) return fault(lease.error().message());
        Connection* c = &**lease;
        {
          std::lock_guard<std::mutex> lock(mu);
          if (!lent.insert(c).second) faults.push_back("a connection lent twice at once");
        }
        Status st = RunTransaction(*c, Isolation::kReadCommitted, [&](Connection& conn) -> Status {
          Result<Rows> r = conn.Exec(
              "INSERT INTO pooled VALUES ($1, $2, pg_backend_pid()) RETURNING backend", t, n);
          if (!r) return Fail(std::move(r.error()));
          return {};
        });
        if (!st) fault(st.error().message());
        std::lock_guard<std::mutex> lock(mu);
        lent.erase(c);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_TRUE(faults.empty()) << faults.front();
  EXPECT_EQ(Count(conn(), "SELECT count(*) FROM pooled"), kThreads * kRounds);
  EXPECT_EQ(Count(conn(), "SELECT count(DISTINCT (thread, n)) FROM pooled"), kThreads * kRounds);
  const int64_t backends = Count(conn(), "SELECT count(DISTINCT backend) FROM pooled");
  EXPECT_GE(backends, 1);
  EXPECT_LE(backends, kConns);
}

TEST_F(PgTest, PoolRepairsWhatALeaseLeftAndBoundsItsWait) {
  ASSERT_TRUE(conn().ExecScript("CREATE TABLE repaired (id int)"));
  Result<std::unique_ptr<Pool>> opened = Pool::Open(server_->Url(), 1);
  ASSERT_TRUE(opened) << opened.error().message();
  Pool& pool = **opened;
  int64_t backend = -1;
  {
    // A transaction left open by a lease (here, raw statements) is not
    // handed to the next.
    Result<Pool::Lease> lease = pool.Acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((*lease)->ExecScript("BEGIN; INSERT INTO repaired VALUES (1)"));
    backend = Count(**lease, "SELECT pg_backend_pid()");
  }
  {
    Result<Pool::Lease> lease = pool.Acquire();
    ASSERT_TRUE(lease);
    EXPECT_FALSE((*lease)->in_transaction());
    EXPECT_EQ(Count(**lease, "SELECT pg_backend_pid()"), backend);  // the same, kept
  }
  EXPECT_EQ(Count(conn(), "SELECT count(*) FROM repaired"), 0);

  // A connection whose backend was ended while it sat idle is reconnected.
  ASSERT_EQ(
      Count(conn(), "SELECT count(*) FROM pg_terminate_backend($1::int) AS t WHERE t", backend), 1);
  for (int i = 0;
       i < 500 &&
       Count(conn(), "SELECT count(*) FROM pg_stat_activity WHERE pid = $1::int", backend) != 0;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    Result<Pool::Lease> lease = pool.Acquire();
    ASSERT_TRUE(lease) << lease.error().message();
    const int64_t now = Count(**lease, "SELECT pg_backend_pid()");
    EXPECT_GT(now, 0);
    EXPECT_NE(now, backend);
  }

  // With every connection out, Acquire waits for one to come back, and no
  // longer than it was told.
  std::optional<Result<Pool::Lease>> held(pool.Acquire());
  ASSERT_TRUE(*held);
  Result<Pool::Lease> none = pool.Acquire(std::chrono::milliseconds(20));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "pg pool: no connection free after 20 ms");
  std::thread giver([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    held.reset();
  });
  Result<Pool::Lease> waited = pool.Acquire();
  giver.join();
  EXPECT_TRUE(waited) << waited.error().message();
}

// Every way a target can fail, with a password whose pieces must appear in
// no message; and the same password, put right, in every form, connecting.
TEST_F(PgTest, TargetsFailWithoutShowingThePassword) {
  const std::string dir = server_->socket_dir();
  const std::string db = std::string("/") + PgServer::kDatabase + "?host=" + dir;
  const std::string user = PgServer::kPasswordUser;
  const std::string uri = "postgres://" + user;
  const std::string kv = "host=" + dir + " dbname=" + PgServer::kDatabase + " user=" + user;
  const std::string auth = "password authentication failed for user \"kivo_password\"";
  struct Case {
    std::string url;
    std::string want;  // in the message
  };
  const std::vector<Case> bad = {
      {uri + ":Zq9xWv7k@" + db, auth},
      // Raw characters a URI reserves: libpq would read a port, a host or a
      // query out of the password, and quote it.
      {uri + ":Zq9x/Wv7k@" + db, auth},
      {uri + ":Zq9x@Wv7k@" + db, auth},
      {uri + ":Zq9x?Wv7k@" + db, auth},
      {uri + ":Zq9x:Wv7k@" + db, auth},
      {uri + ":Zq9x%zzWv7k@" + db,
       "pg connect: the password in the url is not percent-encoded properly"},
      {uri + "@" + db + "&password=Zq9xWv7k", auth},
      {uri + "@" + db + "&password=Zq9xWv7k&bogus=1", "invalid URI query parameter: \"bogus\""},
      {uri + ":Zq9xWv7k@[::1/kivo_test", "IPv6 host address"},
      {"postgres://kivo:Zq9xWv7k@127.0.0.1:" + std::to_string(kivo::testing::FreePort()) + "/x",
       "Connection refused"},
      {kv + " password=Zq9xWv7k", auth},
      {kv + " password='Zq9x Wv7k'", auth},
      {kv + " password='Zq9x Wv7k",
       "pg connect: the connection string does not parse: a quoted value is not closed"},
      {kv + " password=Zq9xWv7k Wv7k",
       "pg connect: the connection string does not parse: a keyword lacks its '='"},
  };
  for (const Case& c : bad) {
    Result<Connection> conn = Connection::Open(c.url);
    ASSERT_FALSE(conn) << c.url;
    const std::string& msg = conn.error().message();
    EXPECT_TRUE(msg.starts_with("pg connect: ")) << msg;
    EXPECT_NE(msg.find(c.want), std::string::npos) << c.url << "\n" << msg;
    for (const std::string& shown : {msg, Redacted(c.url)}) {
      EXPECT_EQ(shown.find("Zq9x"), std::string::npos) << c.url << "\n" << shown;
      EXPECT_EQ(shown.find("Wv7k"), std::string::npos) << c.url << "\n" << shown;
    }
  }

  const std::string pw = PgServer::kPassword;  // r1ght@pass/w:rd
  const std::string encoded = "r1ght%40pass%2Fw%3Ard";
  for (const std::string& url :
       {uri + ":" + encoded + "@" + db, uri + ":" + pw + "@" + db,
        uri + "@" + db + "&password=" + encoded, kv + " password='" + pw + "'"}) {
    Result<Connection> conn = Connection::Open(url);
    ASSERT_TRUE(conn) << url << "\n" << conn.error().message();
    EXPECT_EQ(Count(*conn, "SELECT 1"), 1);
    EXPECT_EQ(Redacted(url).find("r1ght"), std::string::npos) << Redacted(url);
  }

  EXPECT_EQ(Redacted("postgres://u:se%40cret@h:5432/db?password=x&sslmode=disable"),
            "postgres://u:xxxxx@h:5432/db?password=xxxxx&sslmode=disable");
  EXPECT_EQ(Redacted("host=h password='a b' application_name='my app'"),
            "host=h password=xxxxx application_name='my app'");
  EXPECT_EQ(Redacted("host=h password='a b"), "(unparsable connection string)");
}

}  // namespace
}  // namespace kivo::db::pg
