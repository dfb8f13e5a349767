/*
 * Implements the field list declared alongside, where every name comparison goes through
 * equalFoldASCII, so "content-type" and "Content-Type" name the same field. Lookups scan the
 * vector front to back and return views into the stored values, and those views last only until
 * the list is next changed.
 */
#include "http/headers.h"

#include <algorithm>

namespace zav::http {

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (equalFoldASCII(f.name, name)) return std::string_view(f.value);
  }
  return std::nullopt;
}

std::vector<std::string_view> Headers::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& f : fields_) {
    if (equalFoldASCII(f.name, name)) out.emplace_back(f.value);
  }
  return out;
}

void Headers::add(std::string name, std::string value) {
  // A list emptied by clear keeps its capacity, so the reserve happens only on the first add to a
  // fresh list.
  if (fields_.capacity() == 0) fields_.reserve(16);  // a typical head, without regrowing
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::addCopy(std::string_view name, std::string_view value) {
  if (fields_.capacity() == 0) fields_.reserve(16);
  Field& f = fields_.emplace_back();
  f.name.assign(name);
  f.value.assign(value);
}

void Headers::set(std::string_view name, std::string value) {
  auto it = std::find_if(fields_.begin(), fields_.end(),
                         [&](const Field& f) { return equalFoldASCII(f.name, name); });
  if (it == fields_.end()) {
    fields_.push_back(Field{std::string(name), std::move(value)});
    return;
  }
  // The first match keeps its position and its original name spelling; only later duplicates go.
  // For example, "A: 1" and "a: 2" after set("A", "3") leave just "A: 3".
  it->value = std::move(value);
  fields_.erase(std::remove_if(it + 1, fields_.end(),
                               [&](const Field& f) { return equalFoldASCII(f.name, name); }),
                fields_.end());
}

void Headers::remove(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                               [&](const Field& f) { return equalFoldASCII(f.name, name); }),
                fields_.end());
}

bool Headers::hasToken(std::string_view name, std::string_view token) const {
  bool found = false;
  for (const auto& f : fields_) {
    if (!equalFoldASCII(f.name, name)) continue;
    // forEachToken cannot stop early, so `found` carries the result. For example, "keep-alive,
    // Upgrade" with the token "upgrade" is true.
    forEachToken(f.value, [&](std::string_view item) { found = found || equalFoldASCII(item, token); });
    if (found) return true;
  }
  return false;
}

}  // namespace zav::http
