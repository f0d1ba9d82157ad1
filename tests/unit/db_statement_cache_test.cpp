// The per-connection cache of compiled statements: reuse with a clean
// reset, failed steps, schema changes made after caching, and the cap.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "db/internal.h"
#include "db/sqlite.h"
#include "temp_dir.h"

namespace kivo::db {
namespace {

using Names = std::vector<std::string>;

constexpr const char* kFrom = "SELECT v FROM t WHERE k >= ? ORDER BY k";

// A file with table t (k 1..3, v "a".."c") in a fresh directory, a
// connection with a cache, and a second plain connection to the same file.
class StatementCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(dir_.File("t.db").c_str(), &conn_), SQLITE_OK);
    ASSERT_EQ(sqlite3_open(dir_.File("t.db").c_str(), &other_), SQLITE_OK);
    Exec(conn_,
         "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT NOT NULL UNIQUE);"
         "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    cache_ = std::make_unique<StatementCache>(conn_);
  }
  void TearDown() override {
    cache_.reset();
    sqlite3_close(other_);
    sqlite3_close(conn_);
  }

  static void Exec(sqlite3* db, const char* sql) {
    char* msg = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &msg), SQLITE_OK)
        << sql << ": " << (msg ? msg : "");
    sqlite3_free(msg);
  }

  // The statements compiled on conn_ and how many of them are busy.
  std::pair<int, int> OnConnection() const {
    int all = 0, busy = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(conn_, nullptr); s != nullptr;
         s = sqlite3_next_stmt(conn_, s)) {
      ++all;
      busy += sqlite3_stmt_busy(s) != 0;
    }
    return {all, busy};
  }

  // Every v of sql's rows with its one "?" bound to arg; "error: ..." on
  // failure.
  static Names Rows(StatementCache& cache, const std::string& sql, int64_t arg) {
    auto st = cache.Take(sql);
    if (!st) return {"error: " + st.error().message()};
    if (auto b = st->BindAll(arg); !b) return {"error: " + b.error().message()};
    auto rows = ReadAll<std::string>(*st, "scan",
                                     [](Statement& s, std::string& v) { return s.Scan(v); });
    if (!rows) return {"error: " + rows.error().message()};
    return *rows;
  }
  Names Rows(int64_t min) { return Rows(*cache_, kFrom, min); }

  kivo::testing::TempDir dir_;
  sqlite3* conn_ = nullptr;
  sqlite3* other_ = nullptr;
  std::unique_ptr<StatementCache> cache_;
};

TEST_F(StatementCacheTest, GivenBackStatementIsResetClearedAndReused) {
  {
    // Abandoned after its first row: the read must not stay open.
    auto st = cache_->Take(kFrom);
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->BindAll(int64_t{2}));
    ASSERT_TRUE(st->Step().value_or(false));
    EXPECT_EQ(OnConnection(), std::make_pair(1, 1));
    EXPECT_EQ(cache_->lent(), 1u);
  }
  EXPECT_EQ(OnConnection(), std::make_pair(1, 0));
  EXPECT_EQ(cache_->lent(), 0u);
  // A write on the other connection is not held up by a forgotten read.
  Exec(other_, "INSERT INTO t VALUES (4, 'd')");
  EXPECT_EQ(Rows(1), (Names{"a", "b", "c", "d"}));

  // Bindings do not carry over to the next taker.
  const std::string is_null = "SELECT CASE WHEN ? IS NULL THEN 'unbound' ELSE 'bound' END";
  EXPECT_EQ(Rows(*cache_, is_null, 7), Names{"bound"});
  {
    auto st = cache_->Take(is_null);
    ASSERT_TRUE(st && st->Step().value_or(false));
    std::string v;
    ASSERT_TRUE(st->Scan(v));
    EXPECT_EQ(v, "unbound");
  }
  EXPECT_EQ(cache_->size(), 2u);
  EXPECT_EQ(OnConnection(), std::make_pair(2, 0));
}

TEST_F(StatementCacheTest, StatementWhoseStepFailedRunsAgain) {
  struct Case {
    const char* sql;
    int64_t bad, good;
    const char* error;
    Names rows;
  };
  const Case cases[] = {
      // A constraint violation on a write.
      {"INSERT INTO t (k, v) VALUES (?, 'a') ON CONFLICT (k) DO NOTHING RETURNING v",
       9,
       1,
       "UNIQUE constraint failed: t.v",
       {}},
      // A run-time error caused by the bound value on a read.
      {"SELECT CAST(abs(?) AS TEXT)",
       std::numeric_limits<int64_t>::min(),
       -5,
       "integer overflow",
       {"5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Rows(*cache_, c.sql, c.bad), Names{std::string("error: ") + c.error});
    EXPECT_EQ(OnConnection().second, 0);
    EXPECT_EQ(Rows(*cache_, c.sql, c.good), c.rows);
    EXPECT_EQ(Rows(*cache_, c.sql, c.bad), Names{std::string("error: ") + c.error});
  }
  EXPECT_EQ(cache_->size(), 2u);
  EXPECT_EQ(Rows(1), (Names{"a", "b", "c"}));
}

TEST_F(StatementCacheTest, CachedStatementFollowsLaterSchemaChanges) {
  EXPECT_EQ(Rows(2), (Names{"b", "c"}));
  // Another connection adds a column and an index and a row...
  Exec(other_,
       "ALTER TABLE t ADD COLUMN w TEXT NOT NULL DEFAULT 'x';"
       "CREATE INDEX t_w ON t(w, k);"
       "INSERT INTO t (k, v, w) VALUES (4, 'd', 'y')");
  EXPECT_EQ(Rows(2), (Names{"b", "c", "d"}));
  // ...and this one drops the index and rebuilds the table in another order.
  Exec(conn_,
       "DROP INDEX t_w;"
       "CREATE TABLE t2 (v TEXT NOT NULL, k INTEGER PRIMARY KEY);"
       "INSERT INTO t2 SELECT v, k FROM t WHERE k <> 3;"
       "DROP TABLE t; ALTER TABLE t2 RENAME TO t");
  EXPECT_EQ(Rows(2), (Names{"b", "d"}));
  EXPECT_EQ(cache_->size(), 1u);
}

TEST_F(StatementCacheTest, FullCacheKeepsWorking) {
  StatementCache small(conn_, 2);
  const std::string texts[] = {
      "SELECT v FROM t WHERE k = ?",
      "SELECT v FROM t WHERE k = ? + 0",
      "SELECT v FROM t WHERE k = ? + 1 - 1",
  };
  for (int round = 0; round < 3; ++round) {
    for (int64_t i = 0; i < 3; ++i) {
      EXPECT_EQ(Rows(small, texts[i], i + 1), Names{std::string(1, 'a' + i)});
    }
  }
  EXPECT_EQ(small.size(), 2u);
  EXPECT_EQ(OnConnection(), std::make_pair(2, 0));  // evicted ones finalised

  // Every kept statement lent out, and the same text taken twice: the
  // extra ones are compiled for their handle alone and read independently.
  {
    auto first = small.Take(texts[0]);
    auto second = small.Take(texts[2]);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->BindAll(int64_t{1}) && second->BindAll(int64_t{3}));
    ASSERT_TRUE(first->Step().value_or(false) && second->Step().value_or(false));
    EXPECT_EQ(small.lent(), 2u);
    EXPECT_EQ(Rows(small, texts[1], 2), Names{"b"});
    EXPECT_EQ(Rows(small, texts[0], 3), Names{"c"});
    std::string a, c;
    ASSERT_TRUE(first->Scan(a) && second->Scan(c));
    EXPECT_EQ(a + c, "ac");
  }
  EXPECT_EQ(small.size(), 2u);
  EXPECT_EQ(small.lent(), 0u);
  EXPECT_EQ(OnConnection(), std::make_pair(2, 0));
}

}  // namespace
}  // namespace kivo::db
