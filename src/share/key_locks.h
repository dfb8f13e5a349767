// Serialises the read-modify-write operations on one share record. Striped: keys share a small
// fixed set of mutexes, so memory stays constant however many keys pass through. A holder takes one
// stripe at a time and never calls back into anything that takes another.
#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <string_view>

namespace zav::share {

class KeyLocks {
 public:
  std::unique_lock<std::mutex> lock(std::string_view key) {
    return std::unique_lock(stripes_[std::hash<std::string_view>{}(key) % stripes_.size()]);
  }

 private:
  std::array<std::mutex, 64> stripes_;
};

}  // namespace zav::share
