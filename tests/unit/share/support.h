// Shared fixtures of the share tests: a real store in a temporary directory, a hand-driven
// monotonic clock, and a pass-through database that can run a hook right after a read.
#pragma once

#include <stdlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>

#include "base/time.h"
#include "share/repository.h"
#include "store/store.h"

namespace zav::share::testing {

class TempStore {
 public:
  TempStore() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zav-share-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    auto s = store::Store::Open(dir_.string());
    if (s.err) ADD_FAILURE() << s.err.message();
    store_ = std::move(s.value);
  }
  ~TempStore() {
    store_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  store::Database& db() { return store_->DB(); }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<store::Store> store_;
};

class FakeClock {
 public:
  base::MonoNowFn fn() {
    return [this] { return base::MonoClock::time_point(std::chrono::nanoseconds(ns_.load())); };
  }
  void advance(std::chrono::nanoseconds d) { ns_ += d.count(); }

 private:
  std::atomic<std::int64_t> ns_{1'000'000'000'000};
};

// Forwards to a real database; `afterGet` runs once a read of its key has returned.
class HookedDatabase : public store::Database {
 public:
  explicit HookedDatabase(store::Database& inner) : inner_(inner) {}

  std::string hookKey;
  std::function<void()> afterGet;

  Result<std::optional<std::string>> getString(std::string_view key) override {
    auto r = inner_.getString(key);
    if (afterGet && key == hookKey) std::exchange(afterGet, nullptr)();
    return r;
  }
  Error setString(std::string_view k, std::string_view v) override { return inner_.setString(k, v); }
  Error deleteKeys(const std::vector<std::string>& k) override { return inner_.deleteKeys(k); }
  Result<std::int64_t> increment(std::string_view k) override { return inner_.increment(k); }
  Error addMember(std::string_view k, std::string_view m) override { return inner_.addMember(k, m); }
  Error removeMember(std::string_view k, std::string_view m) override {
    return inner_.removeMember(k, m);
  }
  Result<std::vector<std::string>> members(std::string_view k) override { return inner_.members(k); }

 private:
  store::Database& inner_;
};

inline Instant daysFromNow(int days) { return base::now() + std::chrono::days(days); }

// A share with the usual defaults, failing the test when the repository refuses it.
inline Share mustCreate(Repository& repo, std::string_view key, std::int64_t used = 0,
                        std::int64_t total = 0, std::string_view status = "active") {
  auto s = repo.Create(key, used, total, std::nullopt, status, "");
  EXPECT_FALSE(s.err) << s.err.message();
  return s.value;
}

inline std::string mustMint(Repository& repo, const Share& s, std::string_view owner) {
  auto t = repo.MintToken(s.Key, s.TokenKey, owner);
  EXPECT_FALSE(t.err) << t.err.message();
  return t.value;
}

}  // namespace zav::share::testing
