#include "db/pg/pg.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "util/log.h"

namespace kivo::db::pg {

namespace {

// Type oids of the columns the typed getters take (catalog/pg_type.h,
// which only the server's headers ship).
constexpr Oid kBoolOid = 16;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;

constexpr std::string_view kHidden = "xxxxx";

// libpq's messages end in a newline and may run over several lines (a
// hint on the next, indented): one line, trimmed, reads better in a log.
std::string OneLine(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

Error ClientError(const PGconn* conn, std::string_view context) {
  std::string msg = conn != nullptr ? OneLine(PQerrorMessage(conn)) : "out of memory";
  return Error(std::string(context) + ": " + msg);
}

ErrorKind KindOf(std::string_view sqlstate) {
  if (sqlstate == "23505") return ErrorKind::kUniqueViolation;
  if (sqlstate == "40001" || sqlstate == "40P01") return ErrorKind::kSerialization;
  return ErrorKind::kOther;
}

// The error of a failed statement: the server's primary message and its
// SQLSTATE when the server sent one, libpq's own words otherwise (the
// connection was lost, say).
Error ResultError(const PGconn* conn, const PGresult* res, std::string_view context) {
  const char* state = res != nullptr ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  const char* primary = res != nullptr ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  std::string msg = std::string(context) + ": ";
  if (primary != nullptr && *primary != '\0') {
    msg += OneLine(primary);
  } else {
    const char* text = res != nullptr ? PQresultErrorMessage(res) : "";
    msg += OneLine(*text != '\0' ? text : PQerrorMessage(conn));
  }
  ErrorKind kind = ErrorKind::kOther;
  if (state != nullptr && *state != '\0') {
    msg += std::string(" (sqlstate ") + state + ")";
    kind = KindOf(state);
  }
  return Error(std::move(msg), kind);
}

// Server notices arrive here instead of libpq's default, which prints them
// on standard error: a WARNING is worth a log line (it usually means a
// statement did not do what its caller thought), the rest is chatter
// ("table exists, skipping").
void OnNotice(void*, const PGresult* res) {
  const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (severity == nullptr || std::string_view(severity) != "WARNING") return;
  const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
  LogLine(std::string("pg: warning: ") + (primary != nullptr ? primary : ""));
}

// ---- Connection targets -----------------------------------------------

// What PQconnectdbParams is given for one URL, with the password apart
// from the text that libpq parses, and the form that may be shown.
struct Target {
  std::vector<std::string> keys;
  std::vector<std::string> values;
  bool expand = false;  // the "dbname" value is a URI for libpq to expand
  std::string shown;
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes a part of a URI as libpq does; nullopt when a '%' is not
// followed by two hex digits or encodes a NUL byte.
std::optional<std::string> PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::unexpected<Error> BadPassword() {
  return Fail("pg connect: the password in the url is not percent-encoded properly");
}

// The settings every connection gets unless its URL says otherwise; they
// come before the URL's own, which override them.
void AddDefaults(Target& t) {
  t.keys = {"connect_timeout", "fallback_application_name", "client_encoding"};
  t.values = {std::to_string(kConnectTimeoutSeconds), "kivo", "UTF8"};
}

// postgres://[user[:password]@][hosts][/dbname][?key=value&...]
Result<Target> ParseUri(std::string_view url) {
  const size_t scheme_end = url.find("://") + 3;
  const std::string_view prefix = url.substr(0, scheme_end);
  const std::string_view body = url.substr(scheme_end);
  // The user-info part ends at the last '@' before the query, so that a
  // raw '@', '/' or ':' in a password does not cut it short; failing that
  // (a raw '?' in the password) at the last '@' of all.
  size_t at = body.substr(0, body.find('?')).rfind('@');
  if (at == std::string_view::npos) at = body.rfind('@');

  Target t;
  AddDefaults(t);
  std::optional<std::string> password;
  std::string lifted(prefix), shown(prefix);
  std::string_view rest = body;
  if (at != std::string_view::npos) {
    const std::string_view info = body.substr(0, at);
    rest = body.substr(at + 1);
    const size_t colon = info.find(':');
    const std::string_view user = info.substr(0, colon);
    lifted.append(user).append("@");
    shown.append(user);
    if (colon != std::string_view::npos) {
      password = PercentDecode(info.substr(colon + 1));
      if (!password) return BadPassword();
      if (!password->empty()) shown.append(":").append(kHidden);
    }
    shown.append("@");
  }

  const size_t q = rest.find('?');
  lifted.append(rest.substr(0, q));
  shown.append(rest.substr(0, q));
  if (q != std::string_view::npos) {
    std::string kept, kept_shown;
    std::string_view query = rest.substr(q + 1);
    while (true) {
      const size_t amp = query.find('&');
      const std::string_view param = query.substr(0, amp);
      const size_t eq = param.find('=');
      std::string_view shown_param = param;
      if (PercentDecode(param.substr(0, eq)) == "password") {
        password = PercentDecode(eq == std::string_view::npos ? "" : param.substr(eq + 1));
        if (!password) return BadPassword();
        shown_param = "password=xxxxx";
      } else {
        kept.append(kept.empty() ? "" : "&").append(param);
      }
      kept_shown.append(kept_shown.empty() ? "" : "&").append(shown_param);
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
    if (!kept.empty()) lifted.append("?").append(kept);
    shown.append("?").append(kept_shown);
  }

  t.keys.push_back("dbname");
  t.values.push_back(std::move(lifted));
  if (password && !password->empty()) {
    t.keys.push_back("password");
    t.values.push_back(std::move(*password));
  }
  t.expand = true;
  t.shown = std::move(shown);
  return t;
}

bool IsSpace(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// A value as a conninfo string writes it: quoted when it must be.
std::string Quoted(std::string_view value) {
  const bool plain = !value.empty() && std::none_of(value.begin(), value.end(), [](char c) {
    return IsSpace(c) || c == '\'' || c == '\\';
  });
  if (plain) return std::string(value);
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// keyword = value ..., a value quoted in '' or running to the next space,
// with \ escaping the next character in either.
Result<Target> ParseConninfo(std::string_view s) {
  auto malformed = [](std::string_view why) {
    return Fail("pg connect: the connection string does not parse: " + std::string(why));
  };
  Target t;
  AddDefaults(t);
  size_t i = 0;
  auto skip_space = [&] {
    while (i < s.size() && IsSpace(s[i])) ++i;
  };
  while (true) {
    skip_space();
    if (i == s.size()) break;
    const size_t key_start = i;
    while (i < s.size() && s[i] != '=' && !IsSpace(s[i])) ++i;
    const std::string_view key = s.substr(key_start, i - key_start);
    skip_space();
    if (key.empty() || i == s.size() || s[i] != '=') return malformed("a keyword lacks its '='");
    ++i;
    skip_space();
    std::string value;
    const bool quoted = i < s.size() && s[i] == '\'';
    if (quoted) ++i;
    bool closed = !quoted;
    while (i < s.size()) {
      const char c = s[i];
      if (!quoted && IsSpace(c)) break;
      if (quoted && c == '\'') {
        ++i;
        closed = true;
        break;
      }
      if (c == '\\' && i + 1 < s.size()) ++i;
      value += s[i++];
    }
    if (!closed) return malformed("a quoted value is not closed");
    t.shown.append(t.shown.empty() ? "" : " ").append(key).append("=");
    t.shown.append(key == "password" ? std::string(kHidden) : Quoted(value));
    t.keys.emplace_back(key);
    t.values.push_back(std::move(value));
  }
  return t;
}

Result<Target> ParseTarget(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return Fail("pg connect: the url holds a NUL byte");
  if (url.starts_with("postgresql://") || url.starts_with("postgres://")) return ParseUri(url);
  return ParseConninfo(url);
}

}  // namespace

std::string Redacted(std::string_view url) {
  Result<Target> t = ParseTarget(url);
  return t ? t->shown : "(unparsable connection string)";
}

// ---- Rows ---------------------------------------------------------------

Rows& Rows::operator=(Rows&& other) noexcept {
  if (this != &other) {
    PQclear(res_);
    res_ = std::exchange(other.res_, nullptr);
  }
  return *this;
}

Rows::~Rows() {
  PQclear(res_);
}

int Rows::size() const {
  return res_ != nullptr ? PQntuples(res_) : 0;
}

int Rows::columns() const {
  return res_ != nullptr ? PQnfields(res_) : 0;
}

int64_t Rows::affected() const {
  if (res_ == nullptr) return 0;
  std::string_view n = PQcmdTuples(res_);
  int64_t v = 0;
  std::from_chars(n.data(), n.data() + n.size(), v);
  return v;
}

std::string_view Rows::command() const {
  return res_ != nullptr ? PQcmdStatus(res_) : "";
}

bool Rows::IsNull(int row, int col) const {
  return res_ == nullptr || PQgetisnull(res_, row, col) != 0;
}

std::unexpected<Error> Rows::NoRows() {
  return Fail("pg: no rows in result set", ErrorKind::kNoRows);
}

namespace {

std::string ColumnName(const PGresult* res, int col) {
  const char* name = PQfname(res, col);
  return "column " + std::to_string(col) + " \"" + (name != nullptr ? name : "") + "\"";
}

}  // namespace

Result<bool> Rows::Check(int row, int col, bool nullable) const {
  if (row < 0 || row >= size() || col < 0 || col >= columns()) {
    return Fail("pg scan: no cell at row " + std::to_string(row) + ", column " +
                std::to_string(col) + " (the result has " + std::to_string(size()) + " rows of " +
                std::to_string(columns()) + " columns)");
  }
  const bool null = PQgetisnull(res_, row, col) != 0;
  if (null && !nullable) return Fail("pg scan: " + ColumnName(res_, col) + " is NULL");
  return null;
}

Result<std::string_view> Rows::Text(int row, int col) const {
  if (auto cell = Check(row, col, false); !cell) return Fail(std::move(cell.error()));
  return std::string_view(PQgetvalue(res_, row, col), PQgetlength(res_, row, col));
}

Result<int64_t> Rows::Int64(int row, int col) const {
  if (auto cell = Check(row, col, false); !cell) return Fail(std::move(cell.error()));
  const Oid type = PQftype(res_, col);
  if (type != kInt8Oid && type != kInt4Oid && type != kInt2Oid) {
    return Fail("pg scan: " + ColumnName(res_, col) + " is not an integer (type oid " +
                std::to_string(type) + ")");
  }
  const char* text = PQgetvalue(res_, row, col);
  const char* end = text + PQgetlength(res_, row, col);
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text, end, v);
  if (ec != std::errc() || ptr != end) {
    return Fail("pg scan: " + ColumnName(res_, col) + " does not read as a 64-bit integer");
  }
  return v;
}

Result<bool> Rows::Bool(int row, int col) const {
  if (auto cell = Check(row, col, false); !cell) return Fail(std::move(cell.error()));
  if (PQftype(res_, col) != kBoolOid) {
    return Fail("pg scan: " + ColumnName(res_, col) + " is not a boolean (type oid " +
                std::to_string(PQftype(res_, col)) + ")");
  }
  return PQgetvalue(res_, row, col)[0] == 't';
}

Status Rows::ScanColumn(int row, int col, std::string& out) const {
  Result<std::string_view> v = Text(row, col);
  if (!v) return Fail(std::move(v.error()));
  out.assign(*v);
  return {};
}

Status Rows::ScanColumn(int row, int col, int64_t& out) const {
  Result<int64_t> v = Int64(row, col);
  if (!v) return Fail(std::move(v.error()));
  out = *v;
  return {};
}

Status Rows::ScanColumn(int row, int col, bool& out) const {
  Result<bool> v = Bool(row, col);
  if (!v) return Fail(std::move(v.error()));
  out = *v;
  return {};
}

// ---- Connection ---------------------------------------------------------

Result<Connection> Connection::Open(std::string_view url) {
  Result<Target> target = ParseTarget(url);
  if (!target) return Fail(std::move(target.error()));
  std::vector<const char*> keys, values;
  for (size_t i = 0; i < target->keys.size(); ++i) {
    keys.push_back(target->keys[i].c_str());
    values.push_back(target->values[i].c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* conn = PQconnectdbParams(keys.data(), values.data(), target->expand ? 1 : 0);
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
    Error err = ClientError(conn, "pg connect");
    PQfinish(conn);
    return Fail(std::move(err));
  }
  PQsetNoticeReceiver(conn, OnNotice, nullptr);
  return Connection(conn);
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    PQfinish(conn_);
    conn_ = std::exchange(other.conn_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  PQfinish(conn_);
}

namespace {

// Runs one statement; the result is the caller's to PQclear. Failure:
// "context: " and the server's words.
Result<PGresult*> Run(PGconn* conn, std::string_view sql, std::span<const Param> params,
                      std::string_view context) {
  auto refuse = [&](std::string why) { return Fail(std::string(context) + ": " + why); };
  if (conn == nullptr) return refuse("no connection");
  if (sql.find('\0') != std::string_view::npos) return refuse("the statement holds a NUL byte");
  if (params.size() > std::numeric_limits<uint16_t>::max()) {
    return refuse("more than 65535 parameters");
  }
  std::vector<const char*> values(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    const Param& p = params[i];
    if (p.is_null()) continue;
    if (p.text().find('\0') != std::string_view::npos) {
      return refuse("parameter $" + std::to_string(i + 1) +
                    " holds a NUL byte, which PostgreSQL's text cannot");
    }
    values[i] = p.text().data();  // NUL-terminated: it is a std::string's
  }
  const std::string text(sql);
  // Text parameters of types the server infers: no oids, lengths or
  // formats to give, and text results.
  PGresult* res = PQexecParams(conn, text.c_str(), static_cast<int>(params.size()), nullptr,
                               values.data(), nullptr, nullptr, 0);
  const ExecStatusType status = res != nullptr ? PQresultStatus(res) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return res;
  Error err = ResultError(conn, res, context);
  if (status == PGRES_EMPTY_QUERY) err = Error(std::string(context) + ": empty statement");
  if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
    err = Error(std::string(context) + ": COPY to or from the client is not supported");
  }
  PQclear(res);
  return Fail(std::move(err));
}

}  // namespace

Result<Rows> Connection::Exec(std::string_view sql, std::span<const Param> params) {
  Result<PGresult*> res = Run(conn_, sql, params, "pg exec");
  if (!res) return Fail(std::move(res.error()));
  return Rows(*res);
}

Status Connection::ExecScript(std::string_view sql) {
  if (conn_ == nullptr) return Fail("pg exec: no connection");
  if (sql.find('\0') != std::string_view::npos) {
    return Fail("pg exec: the statement holds a NUL byte");
  }
  const std::string text(sql);
  PGresult* res = PQexec(conn_, text.c_str());
  const ExecStatusType status = res != nullptr ? PQresultStatus(res) : PGRES_FATAL_ERROR;
  Status st;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
    st = Fail(ResultError(conn_, res, "pg exec"));
  }
  PQclear(res);
  return st;
}

bool Connection::broken() const {
  return conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK ||
         PQtransactionStatus(conn_) == PQTRANS_ACTIVE;
}

bool Connection::Probe() const {
  if (broken()) return false;
  pollfd fd{PQsocket(conn_), POLLIN, 0};
  return ::poll(&fd, 1, 0) == 0;
}

bool Connection::in_transaction() const {
  if (conn_ == nullptr) return false;
  const PGTransactionStatusType st = PQtransactionStatus(conn_);
  return st == PQTRANS_INTRANS || st == PQTRANS_INERROR;
}

Status Connection::Reset() {
  if (conn_ == nullptr) return Fail("pg reconnect: no connection");
  PQreset(conn_);
  if (PQstatus(conn_) != CONNECTION_OK) return Fail(ClientError(conn_, "pg reconnect"));
  return {};
}

// ---- Transactions -------------------------------------------------------

Result<Transaction> Transaction::Begin(Connection& conn, Isolation isolation) {
  // A second BEGIN would only warn, and this guard's rollback would then
  // undo the outer transaction's work.
  if (conn.in_transaction()) {
    return Fail("pg begin: a transaction is open on the connection already");
  }
  const char* sql = isolation == Isolation::kSerializable ? "BEGIN ISOLATION LEVEL SERIALIZABLE"
                    : isolation == Isolation::kRepeatableRead
                        ? "BEGIN ISOLATION LEVEL REPEATABLE READ"
                        : "BEGIN";
  Result<PGresult*> res = Run(conn.conn_, sql, {}, "pg begin");
  if (!res) return Fail(std::move(res.error()));
  PQclear(*res);
  return Transaction(conn);
}

// Ignoring the rollback's failure on purpose: it fails only when the
// connection is lost, and the server then rolls back by itself.
Transaction::~Transaction() {
  if (conn_ == nullptr || !conn_->in_transaction()) return;
  if (Result<PGresult*> res = Run(conn_->conn_, "ROLLBACK", {}, "pg rollback")) PQclear(*res);
}

Status Transaction::Commit() {
  Result<PGresult*> res = Run(conn_->conn_, "COMMIT", {}, "pg commit");
  if (!res) return Fail(std::move(res.error()));  // the destructor ends what is left
  conn_ = nullptr;
  // COMMIT of a transaction in which a statement failed succeeds, and
  // rolls back: only its command tag tells.
  const bool rolled_back = std::string_view(PQcmdStatus(*res)) == "ROLLBACK";
  PQclear(*res);
  if (rolled_back) {
    return Fail("pg commit: a statement of the transaction failed, so it was rolled back");
  }
  return {};
}

Status RunTransaction(Connection& conn, Isolation isolation,
                      const std::function<Status(Connection&)>& body, int attempts) {
  Status last;
  for (int i = 0; i < std::max(attempts, 1); ++i) {
    Result<Transaction> tx = Transaction::Begin(conn, isolation);
    if (!tx) return Fail(std::move(tx.error()));
    last = body(conn);
    if (last) last = tx->Commit();
    if (last || !last.error().Is(ErrorKind::kSerialization)) return last;
  }
  return last;
}

// ---- Pool ---------------------------------------------------------------

Result<std::unique_ptr<Pool>> Pool::Open(std::string_view url, size_t size) {
  std::vector<std::unique_ptr<Connection>> conns;
  for (size_t i = 0; i < std::max<size_t>(size, 1); ++i) {
    Result<Connection> c = Connection::Open(url);
    if (!c) return Fail(std::move(c.error()));
    conns.push_back(std::make_unique<Connection>(std::move(*c)));
  }
  return std::unique_ptr<Pool>(new Pool(std::move(conns)));
}

Pool::Pool(std::vector<std::unique_ptr<Connection>> conns) : conns_(std::move(conns)) {
  for (const auto& c : conns_) idle_.push_back(c.get());
}

Result<Pool::Lease> Pool::Acquire(std::chrono::milliseconds wait) {
  Connection* conn = nullptr;
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (!freed_.wait_for(lock, wait, [this] { return !idle_.empty(); })) {
      return Fail("pg pool: no connection free after " + std::to_string(wait.count()) + " ms");
    }
    conn = idle_.back();
    idle_.pop_back();
  }
  // Outside the lock: reconnecting takes a round trip or more.
  if (!conn->Probe() || conn->in_transaction()) {
    if (Status st = conn->Reset(); !st) {
      GiveBack(conn);
      return Fail(st.error().Wrap("pg pool"));
    }
  }
  return Lease(this, conn);
}

void Pool::GiveBack(Connection* conn) noexcept {
  // A lease that ended inside a transaction (its guard was leaked or moved
  // away) must not hand that transaction to the next thread. Ignoring the
  // rollback's failure: Acquire reconnects whatever is still not clean.
  if (conn->in_transaction() && !conn->broken()) (void)conn->Exec("ROLLBACK");
  {
    std::lock_guard<std::mutex> lock(mu_);
    idle_.push_back(conn);
  }
  freed_.notify_one();
}

Pool::Lease::~Lease() {
  if (pool_ != nullptr) pool_->GiveBack(conn_);
}

}  // namespace kivo::db::pg
