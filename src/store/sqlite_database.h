// SQLite engine behind `Database`. One connection shared by all threads: a process-local mutex
// serialises statements, which also makes every read-check-write operation (counters, multi-key
// deletes) atomic without retry loops. Other processes are kept out by the store's instance lock.
#pragma once

#include <mutex>
#include <string>

#include "store/database.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zav::store {

class SqliteDatabase final : public Database {
 public:
  // Opens (creating when missing) the database file in WAL mode.
  static Result<std::unique_ptr<SqliteDatabase>> open(const std::string& path);
  ~SqliteDatabase() override;

  // Creates the tables when missing and prepares the statements.
  Error prepare();
  // Finalises everything and closes the connection; operations fail afterwards.
  void close();

  Result<std::optional<std::string>> getString(std::string_view key) override;
  Error setString(std::string_view key, std::string_view value) override;
  Error deleteKeys(const std::vector<std::string>& keys) override;
  Result<std::int64_t> increment(std::string_view key) override;
  Error addMember(std::string_view key, std::string_view member) override;
  Error removeMember(std::string_view key, std::string_view member) override;
  Result<std::vector<std::string>> members(std::string_view key) override;

 private:
  explicit SqliteDatabase(sqlite3* db) : db_(db) {}

  enum Statement {
    kGet,
    kSet,
    kDeleteString,
    kDeleteSet,
    kAddMember,
    kRemoveMember,
    kMembers,
    kBegin,
    kCommit,
    kRollback,
    kStatementCount
  };

  Error lastError() const;
  Error ready() const;
  Error exec(Statement s);
  void closeLocked();

  std::mutex mu_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmts_[kStatementCount] = {};
};

}  // namespace zav::store
