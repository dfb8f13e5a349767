/*
 * Implements Database on one SQLite connection with two WITHOUT ROWID tables, one for strings and
 * one for set members. Each operation takes mu_, checks ready(), runs a cached prepared statement
 * through Use and turns SQLite failures into Error. open configures the connection, prepare must
 * then create the schema and statements before operations succeed, and close finalises both.
 * deleteKeys and increment wrap their steps in BEGIN IMMEDIATE and COMMIT, rolling back on
 * failure.
 */
#include "store/sqlite_database.h"

#include <sqlite3.h>

#include <charconv>
#include <limits>

namespace zav::store {
namespace {

// Keys and members are BLOBs so that ordering is plain byte order and no text encoding applies.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS strings(key BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS sets(key BLOB NOT NULL, member BLOB NOT NULL,"
    " PRIMARY KEY(key, member)) WITHOUT ROWID;";

// Indexed by the Statement enum, so the order must match it entry for entry. The upsert and INSERT
// OR IGNORE give the replace and duplicate-member behaviour Database promises.
constexpr const char* kSql[] = {
    "SELECT value FROM strings WHERE key = ?1",
    "INSERT INTO strings(key, value) VALUES(?1, ?2)"
    " ON CONFLICT(key) DO UPDATE SET value = excluded.value",
    "DELETE FROM strings WHERE key = ?1",
    "DELETE FROM sets WHERE key = ?1",
    "INSERT OR IGNORE INTO sets(key, member) VALUES(?1, ?2)",
    "DELETE FROM sets WHERE key = ?1 AND member = ?2",
    "SELECT member FROM sets WHERE key = ?1 ORDER BY member",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
};

Error sqliteError(sqlite3* db) { return base::errorf("sqlite: {}", sqlite3_errmsg(db)); }

// Binds bytes, never NULL: an empty key or value is a zero-length blob.
int bindBytes(sqlite3_stmt* s, int index, std::string_view bytes) {
  // An empty view may carry a null data pointer, which would bind SQL NULL. SQLITE_STATIC means
  // SQLite does not copy the caller's bytes, so they must stay alive until Use resets the
  // statement.
  if (bytes.empty()) return sqlite3_bind_zeroblob(s, index, 0);
  return sqlite3_bind_blob64(s, index, bytes.data(), bytes.size(), SQLITE_STATIC);
}

std::string columnBytes(sqlite3_stmt* s, int column) {
  const void* data = sqlite3_column_blob(s, column);
  int size = sqlite3_column_bytes(s, column);
  // A zero-length blob may come back as a null pointer; either way the result is an empty string.
  if (data == nullptr || size <= 0) return {};
  return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// Leaves a cached statement reusable on every exit path.
class Use {
 public:
  explicit Use(sqlite3_stmt* s) : s_(s) {}
  ~Use() {
    // Reset, then clear, so no borrowed SQLITE_STATIC pointer stays bound past the call and the
    // next use starts unbound.
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  sqlite3_stmt* operator*() const { return s_; }

 private:
  sqlite3_stmt* s_;
};

// Only a whole decimal int64 passes: "41" gives 41 and "-5" gives -5, while "", "4x" or a value
// beyond int64 give nullopt.
std::optional<std::int64_t> parseCounter(const std::string& text) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

}  // namespace

Result<std::unique_ptr<SqliteDatabase>> SqliteDatabase::open(const std::string& path) {
  sqlite3* db = nullptr;
  // NOMUTEX turns off SQLite's per-connection locking; mu_ serialises every use of the connection
  // instead.
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error err = db ? sqliteError(db) : base::errorf("sqlite: {}", sqlite3_errstr(rc));
    // A failed open may still return a handle that must be closed; sqlite3_close on null does
    // nothing.
    sqlite3_close(db);
    return err;
  }
  // WAL keeps readers off the writer's back; FULL makes each committed operation durable.
  const char* pragmas =
      "PRAGMA busy_timeout = 5000;"
      "PRAGMA journal_mode = WAL;"
      "PRAGMA synchronous = FULL;";
  if (sqlite3_exec(db, pragmas, nullptr, nullptr, nullptr) != SQLITE_OK) {
    Error err = sqliteError(db);
    sqlite3_close(db);
    return err;
  }
  // journal_mode answers with the mode it ended up in; anything but wal means WAL is unavailable.
  sqlite3_stmt* s = nullptr;
  std::string mode;
  if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW) {
    mode = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  }
  sqlite3_finalize(s);
  if (mode != "wal") {
    sqlite3_close(db);
    return base::errorf("sqlite: journal mode {} instead of wal", mode.empty() ? "unknown" : mode);
  }
  // Statements are not prepared yet; operations report not prepared until prepare succeeds.
  return std::unique_ptr<SqliteDatabase>(new SqliteDatabase(db));
}

SqliteDatabase::~SqliteDatabase() { close(); }

// Can run again: the schema uses IF NOT EXISTS and only still-missing statements are prepared.
Error SqliteDatabase::prepare() {
  std::lock_guard lock(mu_);
  if (db_ == nullptr) return Error::make("sqlite: database is closed");
  if (sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) return lastError();
  for (int i = 0; i < kStatementCount; ++i) {
    if (stmts_[i] != nullptr) continue;
    if (sqlite3_prepare_v3(db_, kSql[i], -1, SQLITE_PREPARE_PERSISTENT, &stmts_[i], nullptr) !=
        SQLITE_OK) {
      return lastError();
    }
  }
  return {};
}

void SqliteDatabase::close() {
  std::lock_guard lock(mu_);
  closeLocked();
}

void SqliteDatabase::closeLocked() {
  for (auto& s : stmts_) {
    // Finalising a null slot is a no-op, so a partly prepared array needs no special case.
    sqlite3_finalize(s);
    s = nullptr;
  }
  if (db_ != nullptr) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

Error SqliteDatabase::lastError() const { return sqliteError(db_); }

Error SqliteDatabase::ready() const {
  if (db_ == nullptr) return Error::make("sqlite: database is closed");
  // kRollback is the last slot prepared, so a set slot means every earlier one was prepared too.
  if (stmts_[kStatementCount - 1] == nullptr) return Error::make("sqlite: database not prepared");
  return {};
}

// Expects mu_ held and ready() passed; used for BEGIN, COMMIT and ROLLBACK.
Error SqliteDatabase::exec(Statement s) {
  Use use(stmts_[s]);
  if (sqlite3_step(*use) != SQLITE_DONE) return lastError();
  return {};
}

Result<std::optional<std::string>> SqliteDatabase::getString(std::string_view key) {
  std::lock_guard lock(mu_);
  if (Error err = ready()) return err;
  Use use(stmts_[kGet]);
  bindBytes(*use, 1, key);
  switch (sqlite3_step(*use)) {
    case SQLITE_ROW:
      return std::optional<std::string>(columnBytes(*use, 0));
    case SQLITE_DONE:
      return std::optional<std::string>();
    default:
      return lastError();
  }
}

Error SqliteDatabase::setString(std::string_view key, std::string_view value) {
  std::lock_guard lock(mu_);
  if (Error err = ready()) return err;
  Use use(stmts_[kSet]);
  bindBytes(*use, 1, key);
  bindBytes(*use, 2, value);
  if (sqlite3_step(*use) != SQLITE_DONE) return lastError();
  return {};
}

Error SqliteDatabase::deleteKeys(const std::vector<std::string>& keys) {
  std::lock_guard lock(mu_);
  if (Error err = ready()) return err;
  if (keys.empty()) return {};
  if (Error err = exec(kBegin)) return err;
  for (const auto& key : keys) {
    // A key may name a string or a set, so both tables are cleared; the transaction makes a
    // multi-key delete all or nothing.
    for (Statement s : {kDeleteString, kDeleteSet}) {
      Use use(stmts_[s]);
      bindBytes(*use, 1, key);
      if (sqlite3_step(*use) != SQLITE_DONE) {
        Error err = lastError();
        exec(kRollback);
        return err;
      }
    }
  }
  // A failed COMMIT may leave the transaction open, so ROLLBACK is attempted and its own result
  // ignored.
  if (Error err = exec(kCommit)) {
    exec(kRollback);
    return err;
  }
  return {};
}

Result<std::int64_t> SqliteDatabase::increment(std::string_view key) {
  std::lock_guard lock(mu_);
  if (Error err = ready()) return err;
  if (Error err = exec(kBegin)) return err;
  // Every failure after BEGIN goes through fail, which rolls back before returning.
  auto fail = [&](Error err) -> Result<std::int64_t> {
    exec(kRollback);
    return err;
  };
  std::int64_t value = 0;
  {
    Use use(stmts_[kGet]);
    bindBytes(*use, 1, key);
    int rc = sqlite3_step(*use);
    // Counters are decimal text in the strings table: absent gives 1, "41" gives 42 stored as
    // "42", and a non-integer value fails instead of being reset.
    if (rc == SQLITE_ROW) {
      auto current = parseCounter(columnBytes(*use, 0));
      if (!current) return fail(Error::make("sqlite: value is not an integer or out of range"));
      value = *current;
    } else if (rc != SQLITE_DONE) {
      return fail(lastError());
    }
  }
  // INT64_MAX is refused before the increment so it cannot overflow; the stored value stays as it
  // was.
  if (value == std::numeric_limits<std::int64_t>::max()) {
    return fail(Error::make("sqlite: increment would overflow"));
  }
  ++value;
  {
    Use use(stmts_[kSet]);
    bindBytes(*use, 1, key);
    std::string text = std::to_string(value);
    bindBytes(*use, 2, text);
    if (sqlite3_step(*use) != SQLITE_DONE) return fail(lastError());
  }
  if (Error err = exec(kCommit)) return fail(err);
  return value;
}

Error SqliteDatabase::addMember(std::string_view key, std::string_view member) {
  std::lock_guard lock(mu_);
  if (Error err = ready()) return err;
  Use use(stmts_[kAddMember]);
  bindBytes(*use, 1, key);
  bindBytes(*use, 2, member);
  if (sqlite3_step(*use) != SQLITE_DONE) return lastError();
  return {};
}

Error SqliteDatabase::removeMember(std::string_view key, std::string_view member) {
  std::lock_guard lock(mu_);
  if (Error err = ready()) return err;
  Use use(stmts_[kRemoveMember]);
  bindBytes(*use, 1, key);
  bindBytes(*use, 2, member);
  if (sqlite3_step(*use) != SQLITE_DONE) return lastError();
  return {};
}

Result<std::vector<std::string>> SqliteDatabase::members(std::string_view key) {
  std::lock_guard lock(mu_);
  if (Error err = ready()) return err;
  Use use(stmts_[kMembers]);
  bindBytes(*use, 1, key);
  std::vector<std::string> out;
  for (;;) {
    int rc = sqlite3_step(*use);
    // The ORDER BY on the BLOB column yields the ascending byte order that Database::members
    // promises.
    if (rc == SQLITE_DONE) return out;
    if (rc != SQLITE_ROW) return lastError();
    out.push_back(columnBytes(*use, 0));
  }
}

}  // namespace zav::store
