// JSON in the exact forms our peers expect: compact, keys in the order the caller writes them, and
// "<", ">", "&", U+2028, U+2029 escaped as \u003c, \u003e, \u0026, \u2028, \u2029. Reading goes
// through Boost.JSON; keys are matched exactly first, then without regard to letter case.
#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zav::base::json {

// Appends the quoted, escaped form of `text` to `out` (invalid UTF-8 becomes U+FFFD).
void appendString(std::string& out, std::string_view text);

// Builder of one compact JSON text. Values are appended in call order; commas are automatic.
class Writer {
 public:
  Writer& beginObject();
  Writer& endObject();
  Writer& beginArray();
  Writer& endArray();
  Writer& key(std::string_view name);
  Writer& string(std::string_view value);
  Writer& integer(std::int64_t value);
  Writer& boolean(bool value);
  Writer& null();
  // An already encoded JSON value, inserted as it is.
  Writer& raw(std::string_view encoded);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separate();
  std::string out_;
  bool needComma_ = false;
};

// Parses a whole JSON text; the error carries the reader's message.
Result<boost::json::value> parse(std::string_view text);

// The member named `name`: the exact key if present, else the first key equal to it ignoring case.
const boost::json::value* find(const boost::json::object& object, std::string_view name);

// Typed field readers for decoding records. Each leaves `out` unchanged when the key is missing and
// fails with a message naming the field when the value has the wrong JSON type.
Error readString(const boost::json::object& object, std::string_view name, std::string& out);
Error readInt64(const boost::json::object& object, std::string_view name, std::int64_t& out);
Error readBool(const boost::json::object& object, std::string_view name, bool& out);

// Parses `text` and requires an object at the top.
Result<boost::json::object> parseObject(std::string_view text);

}  // namespace zav::base::json
