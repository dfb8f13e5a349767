/*
 * Writes JSON text by hand through appendString and the chained Writer. Reads input through parse,
 * parseObject and typed helpers over Boost.JSON objects. The helpers look fields up with find,
 * which falls back to a case-insensitive ASCII match. They treat a missing or null field as absent
 * and leave the output unchanged. A type mismatch becomes an error worded "json: cannot unmarshal
 * <kind> into field <name> of type <type>".
 */
#include "base/json.h"

#include <boost/json/parse.hpp>
#include <utf8proc.h>

#include <limits>

#include "base/strings.h"

namespace zav::base::json {
namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out.push_back(hexDigits[(code >> 12) & 0xf]);
  out.push_back(hexDigits[(code >> 8) & 0xf]);
  out.push_back(hexDigits[(code >> 4) & 0xf]);
  out.push_back(hexDigits[code & 0xf]);
}

const char* kindName(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "bool";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return "number";
    case boost::json::kind::string: return "string";
    case boost::json::kind::array: return "array";
    case boost::json::kind::object: return "object";
  }
  return "value";
}

Error typeError(const boost::json::value& v, std::string_view field, std::string_view type) {
  return errorf("json: cannot unmarshal {} into field {} of type {}", kindName(v), field, type);
}

}  // namespace

void appendString(std::string& out, std::string_view text) {
  out.push_back('"');
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': case '>': case '&': appendUnicodeEscape(out, c); break;
        default:
          if (c < 0x20) {
            appendUnicodeEscape(out, c);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    utf8proc_int32_t rune = 0;
    // A byte at or above 0x80 starts a UTF-8 sequence that is decoded whole; n is its length in
    // bytes.
    auto n = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(text.size() - i), &rune);
    if (n <= 0) {
      // An invalid sequence writes one U+FFFD escape and skips only its first byte, so the next
      // byte is tried as a fresh start.
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 are escaped; every other valid sequence is copied byte for byte.
    if (rune == 0x2028 || rune == 0x2029) {
      appendUnicodeEscape(out, static_cast<unsigned>(rune));
    } else {
      out.append(text.data() + i, static_cast<std::size_t>(n));
    }
    i += static_cast<std::size_t>(n);
  }
  out.push_back('"');
}

void Writer::separate() {
  // needComma_ is true after any complete value, so the next key or value gets a comma;
  // beginObject, beginArray and key clear it. E.g. key("a"), string("x"), key("b") writes
  // "a":"x","b":.
  if (needComma_) out_.push_back(',');
  needComma_ = true;
}

Writer& Writer::beginObject() {
  separate();
  out_.push_back('{');
  needComma_ = false;
  return *this;
}

Writer& Writer::endObject() {
  // Closing writes no comma; setting the flag gives any following sibling one.
  out_.push_back('}');
  needComma_ = true;
  return *this;
}

Writer& Writer::beginArray() {
  separate();
  out_.push_back('[');
  needComma_ = false;
  return *this;
}

Writer& Writer::endArray() {
  out_.push_back(']');
  needComma_ = true;
  return *this;
}

Writer& Writer::key(std::string_view name) {
  separate();
  appendString(out_, name);
  out_.push_back(':');
  needComma_ = false;
  return *this;
}

Writer& Writer::string(std::string_view value) {
  separate();
  appendString(out_, value);
  return *this;
}

Writer& Writer::integer(std::int64_t value) {
  separate();
  out_ += std::to_string(value);
  return *this;
}

Writer& Writer::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
  return *this;
}

Writer& Writer::null() {
  separate();
  out_ += "null";
  return *this;
}

// The text is inserted unchecked, so the caller must pass valid encoded JSON.
Writer& Writer::raw(std::string_view encoded) {
  separate();
  out_.append(encoded);
  return *this;
}

Result<boost::json::value> parse(std::string_view text) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);
  if (!ec) return v;
  // Truncated input such as {"a": gets a fixed message; other parse errors carry Boost's message.
  if (ec == boost::json::error::incomplete) return Error::make("unexpected end of JSON input");
  return errorf("invalid JSON: {}", ec.message());
}

Result<boost::json::object> parseObject(std::string_view text) {
  auto parsed = parse(text);
  if (parsed.err) return parsed.err;
  if (!parsed.value.is_object()) {
    return errorf("json: cannot unmarshal {} into an object", kindName(parsed.value));
  }
  return std::move(parsed.value.get_object());
}

const boost::json::value* find(const boost::json::object& object, std::string_view name) {
  // An exact key wins. Otherwise the first key, in object order, that equals name ignoring ASCII
  // case is used, e.g. "Token" for "token".
  if (auto it = object.find(name); it != object.end()) return &it->value();
  for (const auto& member : object) {
    if (equalFoldASCII(member.key(), name)) return &member.value();
  }
  return nullptr;
}

Error readString(const boost::json::object& object, std::string_view name, std::string& out) {
  const auto* v = find(object, name);
  if (v == nullptr || v->is_null()) return {};
  // Only strings are accepted; a number is not converted.
  if (!v->is_string()) return typeError(*v, name, "string");
  out.assign(v->get_string().data(), v->get_string().size());
  return {};
}

Error readInt64(const boost::json::object& object, std::string_view name, std::int64_t& out) {
  const auto* v = find(object, name);
  if (v == nullptr || v->is_null()) return {};
  if (v->is_int64()) {
    out = v->get_int64();
    return {};
  }
  // Unsigned values are accepted up to the int64 maximum. Larger ones, and any double, even 1.0,
  // give a "number" type error.
  if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(
                                               std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(v->get_uint64());
    return {};
  }
  return typeError(*v, name, "int64");
}

Error readBool(const boost::json::object& object, std::string_view name, bool& out) {
  const auto* v = find(object, name);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_bool()) return typeError(*v, name, "bool");
  out = v->get_bool();
  return {};
}

}  // namespace zav::base::json
