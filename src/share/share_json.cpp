/*
 * Converts shares, public views, token lists and create/update bodies to and from JSON.
 * boost::json does the parsing and base::json::Writer the output. Readers parse into a boost
 * object, then pull each field with the base::json read helpers, stopping at the first error. The
 * expiry goes through readExpireField, which hands strings to ParseExpireDate. A top-level or
 * element null decodes as an empty object or list, so the result keeps default fields. Writers
 * emit keys in a fixed order, and in the stored and public forms they omit an empty owner and an
 * absent expiry.
 */
#include "share/share_json.h"

#include <boost/json.hpp>

#include "base/quote.h"
#include "share/expire.h"

namespace zav::share {
namespace json = base::json;
namespace bj = boost::json;

namespace {

// Names a value's JSON kind for error messages. Every kind not listed, that is the numeric ones,
// is reported as number.
const char* kindName(const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::null: return "null";
    case bj::kind::bool_: return "bool";
    case bj::kind::string: return "string";
    case bj::kind::array: return "array";
    case bj::kind::object: return "object";
    default: return "number";
  }
}

// A top-level object; a JSON null reads as an empty object, as it leaves every field untouched.
Result<bj::object> parseRecord(std::string_view text) {
  auto v = json::parse(text);
  if (v.err) return v.err;
  if (v.value.is_null()) return bj::object();
  if (!v.value.is_object()) return base::errorf("json: cannot unmarshal {} into an object", kindName(v.value));
  // The object is moved out of the parsed value rather than copied.
  return std::move(v.value.as_object());
}

// The elements of a top-level array; null is an empty list.
Result<bj::array> parseList(std::string_view text) {
  auto v = json::parse(text);
  if (v.err) return v.err;
  if (v.value.is_null()) return bj::array();
  if (!v.value.is_array()) return base::errorf("json: cannot unmarshal {} into a list", kindName(v.value));
  return std::move(v.value.as_array());
}

Result<bj::object> elementObject(const bj::value& v) {
  if (v.is_null()) return bj::object();
  if (!v.is_object()) return base::errorf("json: cannot unmarshal {} into an object", kindName(v));
  // Elements are read from a const array, so the object is returned as a copy.
  return v.as_object();
}

void writeExpireDay(json::Writer& w, const std::optional<Instant>& expireAt) {
  // Written as the day only, through FormatExpireAt, unlike the full timestamp of the public form.
  if (expireAt) w.key("expire_at").string(FormatExpireAt(expireAt));
}

Result<Share> shareFromObject(const bj::object& o) {
  Share s;
  Error err;
  // Each assignment sits inside the || chain, so evaluation stops at the first failing reader and
  // err holds that first error. The partly filled share is discarded.
  if ((err = json::readInt64(o, "id", s.ID)) || (err = json::readString(o, "key", s.Key)) ||
      (err = json::readString(o, "token_key", s.TokenKey)) ||
      (err = json::readString(o, "owner", s.Owner)) ||
      (err = json::readInt64(o, "used_traffic", s.UsedTraffic)) ||
      (err = json::readInt64(o, "total_traffic", s.TotalTraffic)) ||
      (err = json::readString(o, "status", s.Status)) ||
      (err = json::readString(o, "remark", s.Remark))) {
    return err;
  }
  // The expiry is read after all plain fields, through the same rule the request decoders use.
  auto expire = readExpireField(o, "expire_at");
  if (expire.err) return expire.err;
  s.ExpireAt = expire.value;
  return s;
}

Result<ShareToken> tokenFromObject(const bj::object& o) {
  ShareToken t;
  Error err;
  if ((err = json::readString(o, "token", t.Token)) || (err = json::readString(o, "owner", t.Owner))) {
    return err;
  }
  std::string created;
  // created_at is optional: when it is missing or null, CreatedAt keeps its default value.
  if (const bj::value* v = json::find(o, "created_at"); v != nullptr && !v->is_null()) {
    // A present created_at that is not a string fails the token rather than being ignored.
    if (!v->is_string()) return base::errorf("json: cannot unmarshal {} into field created_at of type time", kindName(*v));
    created = std::string(v->as_string());
    auto at = base::parseRFC3339(created);
    if (!at) return base::errorf("parsing time {} as RFC 3339: invalid", base::quote(created));
    t.CreatedAt = *at;
  }
  return t;
}

}  // namespace

Result<std::optional<Instant>> readExpireField(const bj::object& object, std::string_view name) {
  const bj::value* v = json::find(object, name);
  // Missing and null both give an empty optional, which means the share never expires.
  if (v == nullptr || v->is_null()) return std::optional<Instant>();
  // Numbers, booleans, arrays and objects are refused here, before any date parsing.
  if (!v->is_string()) return Error::make("expire_at 必须是日期字符串");
  return ParseExpireDate(std::string_view(v->as_string()));
}

void writeShare(json::Writer& w, const Share& s) {
  w.beginObject();
  w.key("id").integer(s.ID);
  w.key("key").string(s.Key);
  w.key("token_key").string(s.TokenKey);
  // An empty owner is left out of the stored form.
  if (!s.Owner.empty()) w.key("owner").string(s.Owner);
  w.key("used_traffic").integer(s.UsedTraffic);
  w.key("total_traffic").integer(s.TotalTraffic);
  w.key("status").string(s.Status);
  w.key("remark").string(s.Remark);
  writeExpireDay(w, s.ExpireAt);
  w.endObject();
}

std::string MarshalShareJSON(const Share& s) {
  json::Writer w;
  writeShare(w, s);
  return w.take();
}

std::string MarshalShareListJSON(const std::vector<Share>& shares) {
  json::Writer w;
  w.beginArray();
  // Each element uses exactly the stored single-share form.
  for (const auto& s : shares) writeShare(w, s);
  w.endArray();
  return w.take();
}

// A JSON array (null counts as empty) whose elements are objects read by `fromObject`.
template <class T, class FromObject>
Result<std::vector<T>> decodeList(std::string_view text, FromObject fromObject) {
  auto list = parseList(text);
  if (list.err) return list.err;
  std::vector<T> out;
  out.reserve(list.value.size());
  // Each element goes through elementObject, so a null element becomes an item built from an empty
  // object. An element of any other non-object kind fails the whole list, and the first error ends
  // decoding.
  for (const auto& v : list.value) {
    auto o = elementObject(v);
    if (o.err) return o.err;
    auto item = fromObject(o.value);
    if (item.err) return item.err;
    out.push_back(std::move(item.value));
  }
  return out;
}

Result<Share> UnmarshalShareJSON(std::string_view text) {
  // A null document decodes to a Share whose fields are all default.
  auto o = parseRecord(text);
  if (o.err) return o.err;
  return shareFromObject(o.value);
}

Result<std::vector<Share>> UnmarshalShareListJSON(std::string_view text) {
  return decodeList<Share>(text, shareFromObject);
}

SharePublic ToSharePublic(const Share& s) {
  // Copies every field except TokenKey, which is the only field the public view leaves out.
  return SharePublic{s.ID, s.Key, s.Owner, s.UsedTraffic, s.TotalTraffic, s.ExpireAt, s.Status, s.Remark};
}

std::string MarshalSharePublicJSON(const SharePublic& s) {
  json::Writer w;
  w.beginObject();
  w.key("id").integer(s.ID);
  w.key("key").string(s.Key);
  if (!s.Owner.empty()) w.key("owner").string(s.Owner);
  w.key("used_traffic").integer(s.UsedTraffic);
  w.key("total_traffic").integer(s.TotalTraffic);
  // A full RFC 3339 timestamp with nanoseconds, not the day-only text of the stored form.
  if (s.ExpireAt) w.key("expire_at").string(base::formatRFC3339Nano(*s.ExpireAt));
  w.key("status").string(s.Status);
  w.key("remark").string(s.Remark);
  w.endObject();
  return w.take();
}

std::string MarshalShareTokenListJSON(const std::vector<ShareToken>& tokens) {
  json::Writer w;
  w.beginArray();
  for (const auto& t : tokens) {
    w.beginObject();
    w.key("token").string(t.Token);
    w.key("owner").string(t.Owner);
    // CreatedAt is always written, even when it still holds its default value.
    w.key("created_at").string(base::formatRFC3339Nano(t.CreatedAt));
    w.endObject();
  }
  w.endArray();
  return w.take();
}

Result<std::vector<ShareToken>> UnmarshalShareTokenListJSON(std::string_view text) {
  return decodeList<ShareToken>(text, tokenFromObject);
}

Result<CreateInput> DecodeCreateInput(std::string_view body) {
  auto o = parseRecord(body);
  if (o.err) return o.err;
  CreateInput in;
  Error err;
  // Only types are checked here. Key presence, status values, non-negative traffic and the expiry
  // date are checked by validateCreate.
  if ((err = json::readString(o.value, "key", in.Key)) ||
      (err = json::readInt64(o.value, "used_traffic", in.UsedTraffic)) ||
      (err = json::readInt64(o.value, "total_traffic", in.TotalTraffic)) ||
      (err = json::readString(o.value, "status", in.Status)) ||
      (err = json::readString(o.value, "remark", in.Remark))) {
    return err;
  }
  auto expire = readExpireField(o.value, "expire_at");
  if (expire.err) return expire.err;
  in.ExpireAt = expire.value;
  return in;
}

Result<UpdateInput> DecodeUpdateInput(std::string_view body) {
  auto o = parseRecord(body);
  if (o.err) return o.err;
  UpdateInput in;
  Error err;
  // As with create, only types are checked here; validateUpdate applies the value rules.
  if ((err = json::readInt64(o.value, "total_traffic", in.TotalTraffic)) ||
      (err = json::readString(o.value, "status", in.Status)) ||
      (err = json::readString(o.value, "remark", in.Remark))) {
    return err;
  }
  auto expire = readExpireField(o.value, "expire_at");
  if (expire.err) return expire.err;
  in.ExpireAt = expire.value;
  return in;
}

std::string MarshalCreateInput(std::string_view key, std::int64_t used, std::int64_t total,
                               const std::optional<Instant>& expireAt, std::string_view status,
                               std::string_view remark) {
  json::Writer w;
  w.beginObject();
  w.key("key").string(key);
  w.key("used_traffic").integer(used);
  w.key("total_traffic").integer(total);
  w.key("status").string(status);
  w.key("remark").string(remark);
  // expire_at is omitted when there is none, so DecodeCreateInput reads it back as no expiry.
  writeExpireDay(w, expireAt);
  w.endObject();
  return w.take();
}

std::string MarshalUpdateInput(std::int64_t total, const std::optional<Instant>& expireAt,
                               std::string_view status, std::string_view remark) {
  json::Writer w;
  w.beginObject();
  w.key("total_traffic").integer(total);
  w.key("status").string(status);
  w.key("remark").string(remark);
  // Uses the same omission rule as the create body, so DecodeUpdateInput gets no expiry back.
  writeExpireDay(w, expireAt);
  w.endObject();
  return w.take();
}

}  // namespace zav::share
