#include "db/pg/pg_backend.h"

#include <algorithm>
#include <vector>

#include "db/unicode.h"

namespace kivo::db {
namespace {

// A cursor's name in its session: its number there.
constexpr std::string_view kCursor = "kivo_cursor_";

// The UTF-8 form of code point c.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The pattern "%" + search + "%" as SQLite's LIKE reads it, as UTF-8 that
// PostgreSQL's text holds: up to its first NUL byte (so a search with one
// loses the closing "%"), and code point by code point as SQLite's UTF-8
// reader gives them. That reader reads a byte below 0xC0 alone, as the
// code point of its value; a byte from 0xC0 on together with all the
// continuation bytes that follow it, however many, as the value of their
// bits; and gives U+FFFD for a value below 0x80, a surrogate, U+FFFE or
// U+FFFF. On well-formed UTF-8 it gives the code points themselves.
// nullopt when a code point is past U+10FFFF: no text holds one, so the
// pattern matches nothing.
std::optional<std::string> LikePattern(std::string_view search) {
  const std::string raw = "%" + std::string(search) + "%";
  std::string_view in(raw.c_str());  // up to the first NUL
  std::string out;
  size_t i = 0;
  while (i < in.size()) {
    uint32_t c = static_cast<unsigned char>(in[i++]);
    if (c >= 0xC0) {
      // The value bits of the lead byte, as SQLite's sqlite3Utf8Trans1.
      c = c < 0xE0   ? c & 0x1F
          : c < 0xF0 ? c & 0x0F
          : c < 0xF8 ? c & 0x07
          : c < 0xFC ? c & 0x03
          : c < 0xFE ? c & 0x01
                     : 0;
      while (i < in.size() && (static_cast<unsigned char>(in[i]) & 0xC0) == 0x80) {
        c = (c << 6) + (static_cast<unsigned char>(in[i++]) & 0x3F);
      }
      if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE) c = 0xFFFD;
    }
    if (c > 0x10FFFF) return std::nullopt;
    AppendUtf8(out, c);
  }
  return out;
}

// Whether t is a time as the catalogue writes them, "2024-05-01T12:34:56Z"
// for a real second of the years 1 to 9999: then PostgreSQL takes it as a
// timestamptz and gives it back as the same text, and times compare as
// those texts do.
bool IsCatalogueTime(std::string_view t) {
  constexpr std::string_view kForm = "dddd-dd-ddTdd:dd:ddZ";
  if (t.size() != kForm.size()) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    const bool digit = t[i] >= '0' && t[i] <= '9';
    if (kForm[i] == 'd' ? !digit : t[i] != kForm[i]) return false;
  }
  auto number = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
  return number(11, 2) < 24 && number(14, 2) < 60 && number(17, 2) < 60;
}

// s as the text form of a bytea ("\x" and two hex digits a byte), for
// comparing texts that PostgreSQL's text cannot hold.
std::string ByteaText(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\\x";
  for (unsigned char c : s) {
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  }
  return out;
}

// The key's columns as bytes, for a position compared as SQLite compares
// text (PgSession::AddBound).
std::string_view KeyBytes(ListOrder order) {
  switch (order) {
    case ListOrder::kNewest:
    case ListOrder::kOldest:
      return "convert_to(kivo_time(a.created_at), 'UTF8'), convert_to(a.id, 'UTF8')";
    case ListOrder::kName: return "convert_to(a.original_name, 'UTF8'), convert_to(a.id, 'UTF8')";
    case ListOrder::kSize:
      return "a.size, convert_to(kivo_time(a.created_at), 'UTF8'), convert_to(a.id, 'UTF8')";
    case ListOrder::kRating:
      return "a.liked, convert_to(kivo_time(a.created_at), 'UTF8'), convert_to(a.id, 'UTF8')";
  }
  return {};
}

}  // namespace

bool PgHoldable(std::string_view s) {
  return s.find('\0') == std::string_view::npos && IsValidUtf8(s);
}

namespace {

std::vector<pg::Param> Params(std::span<const Arg> values) {
  std::vector<pg::Param> params;
  params.reserve(values.size());
  for (const Arg& v : values) {
    if (const auto* i = std::get_if<int64_t>(&v)) {
      params.emplace_back(*i);
    } else {
      params.emplace_back(std::get<std::string_view>(v));
    }
  }
  return params;
}

}  // namespace

Result<Rows> PgSession::Query(std::string_view context, const Sql& sql,
                              std::span<const Arg> values) {
  const std::vector<pg::Param> params = Params(values);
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

Result<Rows> PgSession::Stream(std::string_view context, const Sql& sql,
                               std::span<const Arg> values, int batch) {
  const std::string name = std::string(kCursor) + std::to_string(++cursors_);
  const std::vector<pg::Param> params = Params(values);
  auto declared = conn_->Exec("DECLARE " + name + " NO SCROLL CURSOR FOR " +
                                  sql.For(Dialect::kPostgres),
                              std::span<const pg::Param>(params));
  if (!declared) return Fail(std::move(declared).error().Wrap(context));
  return Rows(*conn_, "FETCH " + std::to_string(batch) + " FROM " + name, batch, context);
}

void PgSession::AddSearch(const std::string& search, const ListingPlan&,
                          std::vector<std::string>& conds, std::vector<Value>& values) {
  // Not escaped: "%" and "_" in the search text act as wildcards. The
  // trigram indexes of the folded columns answer the LIKE of the folded
  // pattern.
  std::optional<std::string> like = LikePattern(search);
  if (!like) {
    conds.push_back("1 = 0");
    return;
  }
  conds.push_back(
      "(kivo_fold(a.original_name) LIKE kivo_fold(?) ESCAPE '' OR "
      "kivo_fold(a.description) LIKE kivo_fold(?) ESCAPE '')");
  values.emplace_back(*like);
  values.emplace_back(std::move(*like));
}

// A position's texts may be any bytes (a cursor is the client's): SQLite
// compares them as bytes with the stored texts. A position whose
// created_at is a time as the catalogue writes them and whose texts
// PostgreSQL can hold (every position the catalogue gives) is compared
// with the typed columns, which the order's index answers; any other is
// compared as bytes, as SQLite does, row by row (note 7 of
// db/pg/pg_catalogue.h).
void PgSession::AddBound(const ListPosition& p, std::string_view cmp,
                         std::vector<std::string>& conds, std::vector<Value>& values) {
  const bool by_name = p.order == ListOrder::kName;
  if (PgHoldable(p.id) && PgHoldable(p.original_name) &&
      (by_name || IsCatalogueTime(p.created_at))) {
    Session::AddBound(p, cmp, conds, values);
    return;
  }
  std::string marks = "?::bytea, ?::bytea";
  if (p.order == ListOrder::kSize || p.order == ListOrder::kRating) {
    values.emplace_back(p.order == ListOrder::kSize ? p.size : p.liked);
    marks = "?, " + marks;
  }
  values.emplace_back(ByteaText(by_name ? p.original_name : p.created_at));
  values.emplace_back(ByteaText(p.id));
  conds.push_back("(" + std::string(KeyBytes(p.order)) + ") " + std::string(cmp) + " (" + marks +
                  ")");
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
