// An ordered list of header fields. Names keep the case they arrived in and are matched without
// regard to case; lookups allocate nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/strings.h"

namespace zav::http {

using base::equalFoldASCII;
using base::toLowerASCII;
using base::trimSpace;

struct Field {
  std::string name;
  std::string value;
};

class Headers {
 public:
  // The first value of `name`, if any.
  std::optional<std::string_view> get(std::string_view name) const;
  // The first value, or "" when absent.
  std::string_view value(std::string_view name) const { return get(name).value_or(""); }
  bool has(std::string_view name) const { return get(name).has_value(); }
  std::vector<std::string_view> values(std::string_view name) const;

  void add(std::string name, std::string value);
  // The same from views, built in place: for parsers, which would otherwise build and move strings.
  void addCopy(std::string_view name, std::string_view value);
  // Replaces every value of `name` by one.
  void set(std::string_view name, std::string value);
  void remove(std::string_view name);
  void clear() { fields_.clear(); }
  // True when some comma-separated element of any `name` value equals `token`, ignoring case.
  bool hasToken(std::string_view name, std::string_view token) const;

  bool empty() const { return fields_.empty(); }
  std::size_t size() const { return fields_.size(); }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }
  std::vector<Field>& fields() { return fields_; }
  const std::vector<Field>& fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

// Calls `fn` for each comma-separated, trimmed, non-empty element of `list`.
template <class Fn>
void forEachToken(std::string_view list, Fn&& fn) {
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string_view item = trimSpace(list.substr(0, comma));
    if (!item.empty()) fn(item);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace zav::http
