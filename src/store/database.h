// The handle of one numbered database of the store: string values, integer counters and sets, the
// only facilities the share repository relies on. Every single operation is atomic and durable on
// its own; nothing spans operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zav::store {

using base::Error;
using base::Result;

class Database {
 public:
  virtual ~Database() = default;

  // The string stored under `key`; no value (and no error) when the key is absent.
  virtual Result<std::optional<std::string>> getString(std::string_view key) = 0;
  // Stores `value` under `key`, replacing any earlier value.
  virtual Error setString(std::string_view key, std::string_view value) = 0;
  // Removes the keys, whatever they hold (a string, a counter or a whole set); absent keys are fine.
  virtual Error deleteKeys(const std::vector<std::string>& keys) = 0;
  // Adds 1 to the counter under `key` (absent counts as 0) and gives the new value.
  virtual Result<std::int64_t> increment(std::string_view key) = 0;
  // Set membership; adding a present member or removing an absent one is not an error.
  virtual Error addMember(std::string_view key, std::string_view member) = 0;
  virtual Error removeMember(std::string_view key, std::string_view member) = 0;
  // The members of the set under `key` in ascending byte order; empty when the set is absent.
  virtual Result<std::vector<std::string>> members(std::string_view key) = 0;

  Error deleteKey(std::string_view key) { return deleteKeys({std::string(key)}); }
};

}  // namespace zav::store
