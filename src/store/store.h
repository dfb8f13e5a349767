// The open store: one SQLite file in a data directory of its own, guarded by an instance lock so
// that only one process (and one open handle) ever writes it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "store/database.h"

namespace zav::store {

// The store's name, which is also the name of its folder under data/ and the prefix of its fatal
// open failure.
inline constexpr std::string_view kName = "sqlite";
// Where `Open` puts the store when no directory is given, relative to the working directory.
inline constexpr std::string_view kDefaultDir = "data/sqlite";

class SqliteDatabase;

class Store {
 public:
  // Creates the directory when missing (mode 0755), takes the instance lock and opens database 0.
  // An empty `dir` means kDefaultDir.
  static Result<std::unique_ptr<Store>> Open(std::string_view dir = {});

  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Releases the database and the instance lock; later operations on `DB()` fail, a second call does
  // nothing.
  void Close();

  // Database 0. Stays a valid object after `Close` (its operations then fail), so late callers
  // never touch freed memory.
  Database& DB();
  // The absolute data directory.
  const std::string& DataDir() const { return dir_; }

 private:
  Store(std::string dir, int lockFd, std::unique_ptr<SqliteDatabase> db);

  std::string dir_;
  int lockFd_ = -1;
  std::unique_ptr<SqliteDatabase> db_;
};

}  // namespace zav::store
