/*
 * Tests Store, which opens a SQLite database in a data directory and exposes a Database of string
 * values, integer counters and sorted sets. Covers creating the default directory, refusing a
 * second open from this process or a forked one, and the WAL journal mode persisting on disk. It
 * also checks how each operation behaves, including after Close. Every test works in its own
 * temporary directory, which is removed on destruction.
 */
#include "store/store.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace zav::store {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zav-store-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, which is why it gets a writable buffer.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A failed open is recorded without stopping the test, so the returned pointer may be null.
std::unique_ptr<Store> mustOpen(const fs::path& dir) {
  auto s = Store::Open(dir.string());
  EXPECT_FALSE(s.err) << s.err.message();
  return std::move(s.value);
}

// An empty path opens kDefaultDir under the working directory. The umask is set to 022 so the
// expected 0755 does not depend on the runner, and the working directory and umask are restored
// before any assertion so a failure cannot leak them.
TEST(StoreOpen, DefaultDirectoryIsCreatedUnderWorkingDirectoryWith0755) {
  TempDir tmp;
  fs::path old = fs::current_path();
  fs::current_path(tmp.path());
  mode_t oldMask = ::umask(022);
  auto s = Store::Open("");
  ::umask(oldMask);
  fs::current_path(old);
  ASSERT_FALSE(s.err) << s.err.message();
  fs::path want = fs::canonical(tmp.path()) / kDefaultDir;
  EXPECT_EQ(s.value->DataDir(), want.string());
  struct stat st {};
  ASSERT_EQ(::stat(want.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// A regular file in the path makes directory creation fail, and the error message starts with the
// creation prefix.
TEST(StoreOpen, DirectoryThatCannotBeCreatedIsReported) {
  TempDir tmp;
  std::ofstream(tmp.path() / "file") << "x";
  auto s = Store::Open((tmp.path() / "file" / "sub").string());
  ASSERT_TRUE(s.err);
  EXPECT_EQ(s.err.message().rfind("创建数据目录: ", 0), 0u) << s.err.message();
}

// While the first store is open, a second open is refused both in this process and in a forked
// child, whose exit code 0 means it was refused. Close may be called twice and releases the store
// for reopening.
TEST(StoreOpen, SecondInstanceIsRefusedUntilTheFirstCloses) {
  TempDir tmp;
  auto first = mustOpen(tmp.path());

  auto again = Store::Open(tmp.path().string());
  ASSERT_TRUE(again.err);
  EXPECT_EQ(again.err.message().rfind("打开 SQLite: ", 0), 0u) << again.err.message();

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto other = Store::Open(tmp.path().string());
    ::_exit(other.err ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process opened the store";

  first->Close();
  first->Close();
  auto reopened = Store::Open(tmp.path().string());
  EXPECT_FALSE(reopened.err) << reopened.err.message();
}

// The store is closed at the end of the inner scope. The raw SQLite check shows the WAL journal
// mode is stored in zav.db itself, and a reopen finds both kinds of data.
TEST(StoreOpen, DataPersistsInWalMode) {
  TempDir tmp;
  {
    auto s = mustOpen(tmp.path());
    ASSERT_FALSE(s->DB().setString("k", "v"));
    ASSERT_FALSE(s->DB().addMember("set", "m"));
  }
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((tmp.path() / "zav.db").c_str(), &raw), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA journal_mode", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal");
  sqlite3_finalize(st);
  sqlite3_close(raw);

  auto s = mustOpen(tmp.path());
  auto v = s->DB().getString("k");
  ASSERT_FALSE(v.err);
  EXPECT_EQ(v.value, std::optional<std::string>("v"));
  EXPECT_EQ(s->DB().members("set").value, std::vector<std::string>{"m"});
}

class DatabaseTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  // Initialised in declaration order: the directory, then the store in it, then the reference to
  // its database.
  std::unique_ptr<Store> store_ = mustOpen(tmp_.path());
  Database& db_ = store_->DB();
};

// An absent key differs from an empty value, a set replaces the value, and keys and values are
// binary, embedded NUL included. The key "a" does not match the longer binary key.
TEST_F(DatabaseTest, StringsTellAbsentFromEmptyAndReplace) {
  EXPECT_EQ(db_.getString("k").value, std::nullopt);
  ASSERT_FALSE(db_.setString("k", ""));
  EXPECT_EQ(db_.getString("k").value, std::optional<std::string>(""));
  ASSERT_FALSE(db_.setString("k", "two"));
  EXPECT_EQ(db_.getString("k").value, std::optional<std::string>("two"));

  std::string binary("a\0b\xff", 4);
  ASSERT_FALSE(db_.setString(binary, binary));
  EXPECT_EQ(db_.getString(binary).value, std::optional<std::string>(binary));
  EXPECT_EQ(db_.getString("a").value, std::nullopt);
}

// deleteKeys removes strings, sets and counters alike and skips absent keys. A deleted counter
// restarts at 1.
TEST_F(DatabaseTest, DeleteRemovesAnyKindAndIgnoresAbsentKeys) {
  ASSERT_FALSE(db_.setString("s", "v"));
  ASSERT_FALSE(db_.addMember("set", "m"));
  ASSERT_FALSE(db_.increment("n").err);
  ASSERT_FALSE(db_.deleteKeys({"s", "set", "n", "absent"}));
  EXPECT_EQ(db_.getString("s").value, std::nullopt);
  EXPECT_TRUE(db_.members("set").value.empty());
  EXPECT_EQ(db_.increment("n").value, 1);
}

// A counter is stored as decimal text readable with getString. Text that is not an integer is
// refused and left unchanged.
TEST_F(DatabaseTest, CounterStartsAtZeroAndRefusesNonIntegers) {
  EXPECT_EQ(db_.increment("seq").value, 1);
  EXPECT_EQ(db_.increment("seq").value, 2);
  EXPECT_EQ(db_.getString("seq").value, std::optional<std::string>("2"));
  ASSERT_FALSE(db_.setString("text", "12a"));
  auto bad = db_.increment("text");
  EXPECT_TRUE(bad.err);
  EXPECT_EQ(db_.getString("text").value, std::optional<std::string>("12a"));
}

// Members are unique per key, the empty member included, and are returned in byte order: "B" would
// sort before "a", and 0xff sorts last. Removing an absent member succeeds.
TEST_F(DatabaseTest, SetMembersAreUniqueAndInByteOrder) {
  for (const char* m : {"b", "a:b", "a", "B", "ab", "\xff", "", "a"}) {
    ASSERT_FALSE(db_.addMember("set", m));
  }
  ASSERT_FALSE(db_.addMember("other", "zzz"));
  ASSERT_FALSE(db_.removeMember("set", "B"));
  ASSERT_FALSE(db_.removeMember("set", "absent"));
  auto got = db_.members("set");
  ASSERT_FALSE(got.err);
  EXPECT_EQ(got.value, (std::vector<std::string>{"", "a", "a:b", "ab", "b", "\xff"}));
  EXPECT_TRUE(db_.members("absent").value.empty());
}

// 200 increments over 4 threads return distinct values covering 1 to 200.
TEST_F(DatabaseTest, ConcurrentIncrementsHandOutEveryValueOnce) {
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::vector<std::int64_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) got[t].push_back(db_.increment("seq").value);
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::int64_t> all;
  for (const auto& g : got) all.insert(g.begin(), g.end());
  EXPECT_EQ(all.size(), std::size_t{kThreads * kEach});
  EXPECT_EQ(*all.begin(), 1);
  EXPECT_EQ(*all.rbegin(), kThreads * kEach);
}

// After Close every operation returns an error: setString's Error is true, and the others carry
// err.
TEST_F(DatabaseTest, OperationsAfterCloseFailWithoutCrashing) {
  store_->Close();
  EXPECT_TRUE(db_.getString("k").err);
  EXPECT_TRUE(db_.setString("k", "v"));
  EXPECT_TRUE(db_.increment("n").err);
  EXPECT_TRUE(db_.members("s").err);
}

}  // namespace
}  // namespace zav::store
