#include "db/pg/pg_backend.h"

#include <algorithm>
#include <vector>

#include "db/unicode.h"

namespace kivo::db {

bool PgHoldable(std::string_view s) {
  return s.find('\0') == std::string_view::npos && IsValidUtf8(s);
}

Result<Rows> PgSession::Query(std::string_view context, const Sql& sql,
                              std::span<const Arg> values) {
  std::vector<pg::Param> params;
  params.reserve(values.size());
  for (const Arg& v : values) {
    if (const auto* i = std::get_if<int64_t>(&v)) {
      params.emplace_back(*i);
    } else {
      params.emplace_back(std::get<std::string_view>(v));
    }
  }
  auto rows = conn_->Exec(sql.For(Dialect::kPostgres), std::span<const pg::Param>(params));
  if (!rows) return Fail(std::move(rows).error().Wrap(context));
  return Rows(std::move(*rows), context);
}

Status PgSession::Begin() {
  auto tx = pg::Transaction::Begin(*conn_);
  if (!tx) return Fail(std::move(tx).error().Wrap("begin tx"));
  tx_.emplace(std::move(*tx));
  return {};
}

Status PgSession::Commit() {
  Status st = tx_->Commit();
  tx_.reset();
  return st;
}

Status PgSession::BeginSnapshot() {
  auto tx = pg::Transaction::Begin(*conn_, pg::Isolation::kRepeatableRead);
  if (!tx) return Fail(std::move(tx).error().Wrap("begin read tx"));
  tx_.emplace(std::move(*tx));
  if (auto st = conn_->Exec("SET TRANSACTION READ ONLY"); !st) {
    return Fail(std::move(st).error().Wrap("begin read tx"));
  }
  return {};
}

bool PgSession::Holds(std::initializer_list<std::string_view> keys) const {
  return std::ranges::all_of(keys, PgHoldable);
}

bool PgBackend::Holds(std::initializer_list<std::string_view> keys) const {
  return std::ranges::all_of(keys, PgHoldable);
}

Result<std::unique_ptr<PgSession>> PgBackend::Snapshot() {
  auto lease = pool_.Acquire();
  if (!lease) return Fail(std::move(lease).error().Wrap("begin read tx"));
  auto s = std::make_unique<PgSession>(std::move(*lease));
  if (auto st = s->BeginSnapshot(); !st) return Fail(std::move(st).error());
  return s;
}

Result<std::unique_ptr<Session>> PgBackend::Read(std::string_view context, bool snapshot) {
  if (snapshot) {
    auto s = Snapshot();
    if (!s) return Fail(std::move(s).error());
    return std::unique_ptr<Session>(std::move(*s));
  }
  auto lease = pool_.Acquire();
  if (!lease) return Fail(std::move(lease).error().Wrap(context));
  return std::unique_ptr<Session>(std::make_unique<PgSession>(std::move(*lease)));
}

Result<std::unique_ptr<Session>> PgBackend::Write(std::string_view context) {
  auto lease = pool_.Acquire();
  if (!lease) return Fail(std::move(lease).error().Wrap(context));
  return std::unique_ptr<Session>(std::make_unique<PgSession>(std::move(*lease)));
}

}  // namespace kivo::db
